# GNU parallel over blocks of the input must give what one trovex run gives.
set -euo pipefail
. .ci/lib.sh
need_packages parallel
bash tests/parallel/run.sh build/bin/trovex
