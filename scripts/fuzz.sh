#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer + UBSan and runs them.
#
#   scripts/fuzz.sh smoke    each target for FUZZ_SMOKE_SECONDS (default 25, both at once), then
#                            every input of fuzz/corpus/ and fuzz/regressions/ replayed once
#   scripts/fuzz.sh long     each target for FUZZ_SECONDS (default 600) on FUZZ_JOBS processes
#                            (default half the cores, at most 8), then the replay and the slowest
#                            input kept; new inputs collect in build-fuzz/corpus/, not in the tree
#   scripts/fuzz.sh replay   only the replay
#   scripts/fuzz.sh slowest  the slowest inputs kept in build-fuzz/corpus/ and their time per run
#   scripts/fuzz.sh coverage the library's source lines and branches that the kept inputs reach
#                            (fuzz/corpus/ and build-fuzz/corpus/, replayed by a build with clang's
#                            source coverage in build-fuzz-cov/; llvm-cov's report per file)
#
# Any crash, leak, sanitizer report, timeout (FUZZ_TIMEOUT seconds per input, default 10) or
# broken check fails the script; libFuzzer then leaves the input in build-fuzz/artifacts/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
mode=${1:-smoke}
targets=(read_image build_tree)
timeout=${FUZZ_TIMEOUT:-10}
declare -A max_len=([read_image]=131072 [build_tree]=8192)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

configure() {
  # A build directory configured with another compiler cannot be switched over: start it afresh.
  if [[ -f $build/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DISOKIT_FUZZ=ON -DISOKIT_SANITIZE=ON -DISOKIT_TESTS=OFF -DISOKIT_TOOL=OFF -DISOKIT_BENCH=OFF >/dev/null
  cmake --build "$build" --target fuzz_read_image fuzz_build_tree -j "${JOBS:-$(nproc)}"
}

# fuzz TARGET SECONDS JOBS CORPUS: fuzzes into CORPUS (seeded from fuzz/corpus/TARGET) and keeps
# libFuzzer's output in build-fuzz/logs/TARGET.log.
fuzz() {
  local target=$1 seconds=$2 jobs=$3 corpus=$4
  local log=$build/logs/$target.log
  mkdir -p "$corpus" "$build/artifacts" "$build/logs"
  local parallel=()
  [[ $jobs -gt 1 ]] && parallel=(-fork="$jobs")
  # The smoke run mutates in the same order every time: on a slower machine it runs a prefix of the
  # same sequence, so a failure there is one that a faster run meets too.
  [[ $mode == smoke ]] && parallel+=(-seed="${FUZZ_SEED:-1}")
  (cd "$build/logs" && "$build/fuzz_$target" "${parallel[@]}" -max_total_time="$seconds" -timeout="$timeout" \
      -rss_limit_mb=2560 -max_len="${max_len[$target]}" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" "$root/fuzz/corpus/$target") >"$log" 2>&1
}

summary() {
  local target=$1 log=$build/logs/$1.log
  local last
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  echo "fuzz $target: ${last:-no progress line}"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" | sed "s/^/fuzz $target: /" || true
}

replay() {
  local failed=0
  for target in "${targets[@]}"; do
    local dirs=("$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target")
    if ! "$build/fuzz_$target" -runs=0 -timeout="$timeout" -rss_limit_mb=2560 \
         -artifact_prefix="$build/artifacts/$target-replay-" "${dirs[@]}" >"$build/logs/$target-replay.log" 2>&1; then
      echo "fuzz replay $target: FAILED, see $build/logs/$target-replay.log" >&2
      tail -40 "$build/logs/$target-replay.log" >&2
      failed=1
    else
      echo "fuzz replay $target: $(find "${dirs[@]}" -type f ! -name 'README*' ! -name '.*' | wc -l) inputs, no failure"
    fi
  done
  return $failed
}

# The slowest kept inputs of each target, timed one by one by the instrumented binary.
slowest() {
  for target in "${targets[@]}"; do
    local corpus=$build/corpus/$target
    [[ -d $corpus ]] || continue
    find "$corpus" "$root/fuzz/corpus/$target" -type f -print0 |
      xargs -0 -n 200 "$build/fuzz_$target" -runs=1 -timeout="$timeout" 2>&1 |
      sed -nE 's/^Executed (.*) in ([0-9]+) ms$/\2 \1/p' | sort -rn | head -3 |
      while read -r ms file; do echo "fuzz $target: slowest kept input $ms ms per run ($(stat -c %s "$file") bytes): $file"; done
  done
}

# Replays every kept input through targets built with source coverage and reports it per file.
coverage() {
  local cov=${FUZZ_COVERAGE_BUILD:-$root/build-fuzz-cov}
  if ! command -v llvm-cov >/dev/null || ! command -v llvm-profdata >/dev/null; then
    echo "fuzz coverage: needs llvm-cov and llvm-profdata (Debian package llvm-14)" >&2
    exit 2
  fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DISOKIT_FUZZ=ON \
    -DISOKIT_SANITIZE=OFF -DISOKIT_TESTS=OFF -DISOKIT_TOOL=OFF -DISOKIT_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
  cmake --build "$cov" --target fuzz_read_image fuzz_build_tree -j "$(nproc)"
  rm -rf "$cov/profiles"
  mkdir -p "$cov/profiles"
  for target in "${targets[@]}"; do
    # Not fuzz/regressions/: an input of a fault still open ends the run before the profile is written.
    local dirs=("$root/fuzz/corpus/$target")
    [[ -d $build/corpus/$target ]] && dirs+=("$build/corpus/$target")
    LLVM_PROFILE_FILE="$cov/profiles/$target-%p.profraw" "$cov/fuzz_$target" -runs=0 -timeout="$timeout" \
      -artifact_prefix="$cov/profiles/$target-" \
      -rss_limit_mb=2560 "${dirs[@]}" >"$cov/profiles/$target.log" 2>&1 || true
  done
  llvm-profdata merge -o "$cov/profiles/all.profdata" "$cov"/profiles/*.profraw
  llvm-cov report "$cov/fuzz_read_image" -object "$cov/fuzz_build_tree" -instr-profile="$cov/profiles/all.profdata" \
    "$root/src"
}

mkdir -p "$build/logs"
case $mode in
  smoke)
    configure
    seconds=${FUZZ_SMOKE_SECONDS:-25}
    pids=()
    for target in "${targets[@]}"; do
      work=$(mktemp -d "${TMPDIR:-/tmp}/isokit-fuzz-$target.XXXXXX")
      fuzz "$target" "$seconds" 1 "$work" &
      pids+=($!)
      works+=("$work")
    done
    failed=0
    for i in "${!targets[@]}"; do
      if ! wait "${pids[$i]}"; then
        echo "fuzz ${targets[$i]}: FAILED, see $build/logs/${targets[$i]}.log" >&2
        tail -60 "$build/logs/${targets[$i]}.log" >&2
        failed=1
      fi
      summary "${targets[$i]}"
      rm -rf "${works[$i]}"
    done
    replay || failed=1
    exit $failed
    ;;
  long)
    configure
    seconds=${FUZZ_SECONDS:-600}
    jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
    (( jobs < 1 )) && jobs=1
    (( jobs > 8 )) && jobs=8
    failed=0
    for target in "${targets[@]}"; do
      echo "fuzz $target: $seconds s on $jobs processes"
      if ! fuzz "$target" "$seconds" "$jobs" "$build/corpus/$target"; then
        echo "fuzz $target: FAILED, see $build/logs/$target.log" >&2
        tail -60 "$build/logs/$target.log" >&2
        failed=1
      fi
      summary "$target"
    done
    replay || failed=1
    slowest
    exit $failed
    ;;
  replay)
    configure
    replay
    ;;
  slowest)
    configure
    slowest
    ;;
  coverage)
    coverage
    ;;
  *)
    echo "usage: $0 smoke|long|replay|slowest|coverage" >&2
    exit 2
    ;;
esac
