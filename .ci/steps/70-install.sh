# Install into a temporary prefix and build consumers through CMake and pkg-config.
set -euo pipefail
. .ci/lib.sh
need_packages pkgconf binutils
bash tests/install/run.sh
