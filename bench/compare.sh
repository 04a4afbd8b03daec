#!/usr/bin/env bash
# compare.sh -- isokit beside the established ISO tools on two generated corpora; writes
# docs/BENCHMARKS.md and docs/benchmarks.png. Works on a fresh clone: it configures and builds what
# it needs. The corpora (1 GiB and 100,000 files) live under BENCH_WORK, never in the repo, and are
# reused when one with the same seed is already there.
#
#   BENCH_WORK   the corpora                        (default /tmp/isokit-bench)
#   BENCH_OUT    images, copies, extracted trees    (default /dev/shm/isokit-bench, a tmpfs)
#   BENCH_SEED   corpus seed                        (default 1)
#   BENCH_RUNS   timed runs per command, >= 5       (default 5)
#   BENCH_BUILD  build directory                    (default build-bench)
#   BENCH_INPROCESS=0   skip the Google Benchmark programs
#   BENCH_MOUNT=0       skip isokit mount beside fuseiso and archivemount (needs /dev/fuse)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
work=${BENCH_WORK:-/tmp/isokit-bench}
out=${BENCH_OUT:-$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm/isokit-bench || echo "$work/out" )}
seed=${BENCH_SEED:-1}
runs=${BENCH_RUNS:-5}
python=/usr/bin/python3
export LC_ALL=C.UTF-8

for tool in genisoimage isoinfo xorriso bsdtar 7zz gnuplot /usr/bin/time "$python"; do
  command -v "$tool" >/dev/null || { echo "compare: $tool is missing (make compare installs it)" >&2; exit 1; }
done
mount_args=()
if [[ ${BENCH_MOUNT:-1} == 0 ]]; then
  mount_args=(--no-mount)
else
  for tool in fuseiso archivemount fusermount3; do
    command -v "$tool" >/dev/null || { echo "compare: $tool is missing (make compare installs it; BENCH_MOUNT=0 leaves the mount rows out)" >&2; exit 1; }
  done
  [[ -e /dev/fuse ]] || { echo "compare: no /dev/fuse here for the mount rows (BENCH_MOUNT=0 leaves them out)" >&2; exit 1; }
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DISOKIT_BENCH=ON -DISOKIT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

json=
if [[ ${BENCH_INPROCESS:-1} != 0 ]]; then
  json=$build/bench.json
  "$build/isokit_bench" --benchmark_repetitions=3 --benchmark_out="$json" --benchmark_out_format=json
fi

rev=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
exec "$python" "$root/bench/compare.py" \
  --isokit "$build/isokit" --isokit-rev "$rev" --work "$work" --out "$out" --seed "$seed" --runs "$runs" \
  --report "$root/docs/BENCHMARKS.md" --chart "$root/docs/benchmarks.png" \
  ${json:+--inprocess "$json"} --notes "$root/bench/analysis.md" "${mount_args[@]}"
