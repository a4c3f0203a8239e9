#!/usr/bin/env bash
# varnektest built without libedit, as where it is missing: at a terminal too
# it reads plain lines. Only the tester and what tests it are built.
set -euo pipefail
. .ci/lib.sh
werror no-editing
workflow no-editing
