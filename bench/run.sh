#!/usr/bin/env bash
# make bench: the engine benchmarks, then the whole-command comparison with the
# hardware limit.
#
#   bash bench/run.sh [BUILD_DIR]   (default: build; configured here when it is not yet)
#
# BENCH_ARGS passes options to brindle_bench (e.g. --benchmark_filter=Mount);
# RUNS sets the runs per command of bench/compare.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target brindle brindle_bench brindle_bench_fill
# shellcheck disable=SC2086
"$build/bin/brindle_bench" ${BENCH_ARGS:-}
bash "$here/compare.sh" "$build"
