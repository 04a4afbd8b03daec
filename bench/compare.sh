#!/usr/bin/env bash
# compare.sh -- isokit beside the established ISO tools on two generated corpora; writes
# docs/BENCHMARKS.md and docs/benchmarks.png. Works on a fresh clone: it configures and builds what
# it needs. The corpora (1 GiB and 100,000 files) live under BENCH_WORK, never in the repo, and are
# reused when one with the same seed is already there. With COMPARE_SCALE=1 the scale corpora
# (10,000 to 1,000,000 files, a flat directory of 200,000, 65,535 directories; about 6 GiB on disk
# and as much in BENCH_OUT while a run of the largest lasts) are timed too, for the growth table.
#
#   BENCH_WORK   the corpora                        (default /tmp/isokit-bench)
#   BENCH_OUT    images, copies, extracted trees    (default /dev/shm/isokit-bench, a tmpfs)
#   BENCH_SEED   corpus seed                        (default 1)
#   BENCH_RUNS   timed runs per command, >= 5       (default 5)
#   BENCH_BUILD  build directory                    (default build-bench)
#   BENCH_INPROCESS=0   skip the Google Benchmark programs
#   BENCH_CORPORA       the corpora beside the peers   (default data,meta; empty: none)
#   BENCH_CPUS          pin every timed command to these CPUs, e.g. 0-7 (default: not pinned)
#   BENCH_REPORT        the report written           (default docs/BENCHMARKS.md, chart beside it)
#   COMPARE_SCALE=1     the scale corpora too; COMPARE_SCALE=million,flat picks some of them
#   SCALE_RUNS          timed runs per command on a scale corpus (default 3)
#   BENCH_RESULTS       the results as JSON          (default BENCH_WORK/results.json)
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

report=${BENCH_REPORT:-$root/docs/BENCHMARKS.md}
scale=${COMPARE_SCALE:-}
[[ $scale == 1 ]] && scale=small,meta,million,flat,dirs
[[ $scale == 0 ]] && scale=

for tool in genisoimage isoinfo xorriso bsdtar 7zz gnuplot strace taskset /usr/bin/time "$python"; do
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
  --corpora "${BENCH_CORPORA-data,meta}" --scale "$scale" --scale-runs "${SCALE_RUNS:-3}" --cpus "${BENCH_CPUS:-}" \
  --report "$report" --chart "$(dirname "$report")/benchmarks.png" \
  ${json:+--inprocess "$json"} ${BENCH_RESULTS:+--results "$BENCH_RESULTS"} --notes "$root/bench/analysis.md" "${mount_args[@]}"
