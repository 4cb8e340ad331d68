#!/bin/sh
# Builds the optimised simulator (no sanitizers: the tests run under them)
# and runs boardtest-sim: by default one full pass of every test on the
# emulated board. Options go to boardtest-sim (see --help).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" sandbox
cmake --preset sim -S "$top" >/dev/null
cmake --build "$top/build/sim" --target boardtest-sim -j"$(nproc)" >/dev/null
exec "$top/build/sim/boardtest-sim" "$@"
