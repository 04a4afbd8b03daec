#!/usr/bin/env bash
# demo.sh BUILD_DIR -- what `make demo` shows after building: an image of examples/sample is built,
# listed and extracted into a fresh directory, and the extracted tree is compared with the sample.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
[[ -x $build/isokit ]] || { echo "demo: $build/isokit is missing; build first (make demo does)" >&2; exit 1; }
export PATH=$build:$PATH

# The sample has non-ASCII names; they need a UTF-8 character set on the way in and out.
export LC_ALL=C.UTF-8
cd "$root"
work=${build#"$root"/}/demo
rm -rf "$work"
mkdir -p "$work"

bold='' plain=''
if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; fi
step() {
  printf '\n%s$ %s%s\n' "$bold" "$*" "$plain"
  "$@"
}

step isokit build examples/sample -o "$work/sample.iso" --volume-id SAMPLE
step isokit ls -R -l "$work/sample.iso"
step isokit du "$work/sample.iso"
step isokit ls --json "$work/sample.iso" Notes
step isokit cat "$work/sample.iso" src/hello.c
step isokit extract "$work/sample.iso" -C "$work/extracted"

# Same names, same contents, and the same modification times to the second.
step diff -r examples/sample "$work/extracted"
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %s %TY-%Tm-%Td %TH:%TM:%.2TS %p\n' | sed 's/^d [0-9]* /d - /' | LC_ALL=C sort); }
if ! diff <(listing examples/sample) <(listing "$work/extracted"); then
  echo "demo: the extracted tree's names, sizes or times differ from examples/sample" >&2
  exit 1
fi
printf '\nThe extracted tree equals examples/sample: names, contents and modification times.\n'
printf 'The image and the extracted tree are in %s/.\n' "$work"
