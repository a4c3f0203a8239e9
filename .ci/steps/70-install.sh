# Install into a temporary prefix, check the installed man pages and build
# consumers through CMake and pkg-config.
set -euo pipefail
. .ci/lib.sh
need_packages pkgconf binutils groff-base
bash tests/install/run.sh
