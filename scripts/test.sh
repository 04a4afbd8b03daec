#!/usr/bin/env bash
# make test: the suite's steps one after the other, each with its whole output in a log, then one
# line for the whole run. The steps:
#   plain    the build and ctest                        (make test-plain)
#   asan     the same under AddressSanitizer + UBSan    (make test-asan)
#   fuzz     the fuzz smoke run and the corpus replay   (scripts/fuzz.sh smoke)
#   windows  make windows, then the Windows suite under wine (make test-windows)
# Every step runs, whatever an earlier one gave. Each prints one line with its counts; a failing step
# also prints what failed: the failed tests' output, or the messages of a build that broke. The
# logs stay in $BUILD/test-logs/. The exit status is 1 when anything failed.
# Called by make with MAKE, BUILD and JOBS; the make variables given on its
# command line (JOBS=6, CMAKE_ARGS=...) reach the steps' make through MAKEFLAGS.
set -uo pipefail
cd "$(dirname "$0")/.."
make=${MAKE:-make}
logs=${BUILD:-build}/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log
started=$SECONDS

steps=() step_passed=() step_failed=() step_skipped=()

# The failed tests of a ctest log, each with the output ctest shows for it, and ctest's list of them.
failed_tests() {
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = /\*\*\*/ && !/\*\*\*Skipped/ }
    /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0 }
    /^The following tests FAILED:/ { show = 1 }
    show' "$1"
}

# What a build or a script said, without the progress lines of ninja and the status lines of cmake.
messages() {
  grep -Ev '^\[[0-9]+/[0-9]+\] |^-- ' "$1" | tail -n 150
}

# record NAME PASSED FAILED SKIPPED DETAIL LOG: one line for the step, and its failures.
record() {
  local name=$1 passed=$2 failed=$3 skipped=$4 detail=$5 log=$6
  steps+=("$name") step_passed+=("$passed") step_failed+=("$failed") step_skipped+=("$skipped")
  local line="test: $name: $passed passed, $failed failed"
  [[ $skipped -gt 0 ]] && line+=", $skipped skipped"
  [[ -n $detail ]] && line+=" ($detail)"
  echo "$line; log: $log"
}

# ctest_step NAME LOG PASSED FAILED BEFORE COMMAND...: a step that ends in ctest; its counts are
# ctest's, plus PASSED and FAILED of what the step did before, which BEFORE names (its log gets
# COMMAND's output appended).
ctest_step() {
  local name=$1 log=$2 passed=$3 failed=$4 before=$5 rc=0 begun=$SECONDS
  shift 5
  "$@" >>"$log" 2>&1 </dev/null || rc=$?
  local summary skipped=0 total ran_failed=0 detail="${before:+$before, }$((SECONDS - begun)) s"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -n $summary ]]; then
    ran_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    skipped=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$log")
    passed=$((passed + total - ran_failed - skipped))
    failed=$((failed + ran_failed))
  fi
  if [[ $rc -ne 0 && $ran_failed -eq 0 ]]; then
    # No test failed, yet the step did: the build broke, or the run was cut short.
    failed=$((failed + 1))
    detail+=", the step itself failed with exit $rc"
  fi
  record "$name" "$passed" "$failed" "$skipped" "$detail" "$log"
  if [[ $failed -gt 0 ]]; then
    if grep -q '^The following tests FAILED:' "$log"; then
      failed_tests "$log"
    else
      messages "$log"
    fi
  fi
}

# The fuzz smoke run: each target fuzzed, and the replay of each target's kept inputs.
fuzz_step() {
  local log=$logs/fuzz.log rc=0 begun=$SECONDS
  JOBS=${JOBS:-} scripts/fuzz.sh smoke >"$log" 2>&1 </dev/null || rc=$?
  local fuzzed fuzz_failed replayed replay_failed inputs
  fuzzed=$(grep -cE '^fuzz [a-z_]+: (#[0-9]|no progress line)' "$log")
  fuzz_failed=$(grep -cE '^fuzz [a-z_]+: FAILED' "$log")
  replayed=$(grep -cE '^fuzz replay [a-z_]+: [0-9]+ inputs, no failure' "$log")
  replay_failed=$(grep -cE '^fuzz replay [a-z_]+: FAILED' "$log")
  inputs=$(awk '/^fuzz replay [a-z_]+: [0-9]+ inputs, no failure/ { n += $4 } END { print n + 0 }' "$log")
  local passed=$((fuzzed - fuzz_failed + replayed)) failed=$((fuzz_failed + replay_failed))
  local detail="$fuzzed targets fuzzed, $inputs kept inputs replayed, $((SECONDS - begun)) s"
  if [[ $rc -ne 0 && $failed -eq 0 ]]; then
    failed=1
    detail+=", the step itself failed with exit $rc"
  fi
  record "fuzz smoke" "$passed" "$failed" 0 "$detail" "$log"
  [[ $rc -eq 0 ]] || messages "$log"
}

ctest_step "plain ctest" "$logs/plain.log" 0 0 "" "$make" --no-print-directory test-plain
ctest_step "asan ctest" "$logs/asan.log" 0 0 "" "$make" --no-print-directory test-asan
[[ -x scripts/fuzz.sh ]] && fuzz_step
# make windows is the README's command: it counts as one check of the step.
windows_ok=0 windows_said="make windows failed"
"$make" --no-print-directory windows >"$logs/windows.log" 2>&1 </dev/null && windows_ok=1 windows_said="make windows built both artefacts"
ctest_step "windows" "$logs/windows.log" "$windows_ok" "$((1 - windows_ok))" "$windows_said" "$make" --no-print-directory test-windows

all_passed=0 all_failed=0 all_skipped=0 parts=()
for i in "${!steps[@]}"; do
  all_passed=$((all_passed + step_passed[i]))
  all_failed=$((all_failed + step_failed[i]))
  all_skipped=$((all_skipped + step_skipped[i]))
  part="${steps[i]} ${step_passed[i]} passed ${step_failed[i]} failed"
  [[ ${step_skipped[i]} -gt 0 ]] && part+=" ${step_skipped[i]} skipped"
  parts+=("$part")
done
elapsed=$((SECONDS - started))
joined=$(printf '%s, ' "${parts[@]}")
line="make test: ${joined%, }; in all $all_passed passed, $all_failed failed"
[[ $all_skipped -gt 0 ]] && line+=", $all_skipped skipped"
echo "$line ($((elapsed / 60)) min $((elapsed % 60)) s)"
[[ $all_failed -eq 0 ]]
