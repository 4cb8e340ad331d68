#!/bin/sh
# Builds the configurations (the sandbox with its tests, fuzzer and
# benchmarks; the optimised simulator; the firmware image) and runs every
# test: the image's twins and probes and the failure campaign run on the
# optimised simulator.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/deps.sh" all
jobs=$(nproc)
cmake --preset sandbox
cmake --build --preset sandbox -j"$jobs"
cmake --preset sim
cmake --build --preset sim -j"$jobs"
cmake --preset target
cmake --build --preset target -j"$jobs"
ctest --preset sandbox -j"$jobs"
ctest --preset target
# The failure campaign runs on the optimised simulator.
ctest --test-dir build/sim -R '^sim_campaign(_page)?$' --output-on-failure
