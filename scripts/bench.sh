#!/usr/bin/env bash
# bench.sh -- builds and runs the in-process benchmarks (Google Benchmark) on a Release build.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=Extract. The results are
# also kept as JSON in the build directory, where bench/compare.sh picks them up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DISOKIT_BENCH=ON -DISOKIT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/isokit_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@"
