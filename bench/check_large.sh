#!/usr/bin/env bash
# check_large.sh -- times `isokit check` on a large image of 100,000 small files, built once
# with the isokit under test and kept for the next run: SHAPE=tree (the default) spreads them over
# 1,000 directories, SHAPE=flat puts them all in one.
#
#     [SHAPE=flat] bench/check_large.sh ISOKIT [WORKDIR] [RUNS]
#
# Prints the wall-clock seconds of each run and the check's summary line.
set -euo pipefail
isokit=$(realpath "$1")
work=${2:-${TMPDIR:-/tmp}/isokit-check-large}
runs=${3:-3}
shape=${SHAPE:-tree}
image=$work/large-$shape.iso
if [ ! -f "$image" ]; then
    mkdir -p "$work/src"
    python3 - "$work/src" "$shape" <<'PY'
import os, sys
root, shape = sys.argv[1], sys.argv[2]
for d in range(1000):
    path = os.path.join(root, "all") if shape == "flat" else os.path.join(root, f"dir{d // 100:02}", f"sub{d:04}")
    os.makedirs(path, exist_ok=True)
    for f in range(100):
        with open(os.path.join(path, f"file{d:04}_{f:03}.txt"), "w") as handle:
            handle.write(f"{d} {f}\n")
PY
    "$isokit" build -q "$work/src" -o "$image"
    rm -rf "$work/src"
fi
for run in $(seq "$runs"); do
    start=$(date +%s.%N)
    summary=$("$isokit" check "$image" | tail -n 1) || true
    end=$(date +%s.%N)
    printf 'run %s: %.2f s  %s\n' "$run" "$(echo "$end - $start" | bc)" "$summary"
done
