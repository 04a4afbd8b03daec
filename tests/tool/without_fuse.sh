#!/bin/sh
# without_fuse.sh ISOKIT WORK -- where libfuse3 is missing, the tool still lists an image, and
# `isokit mount` fails naming the library instead of the tool failing to start.
#
# libfuse3.so.3 is hidden by binding /dev/null over it in a mount namespace of this test's own,
# which needs root; skipped (77) where that cannot be done or the library is not installed.
set -u
isokit=$1 work=$2
library=$(ldconfig -p 2>/dev/null | awk '$1 == "libfuse3.so.3" { print $NF; exit }')
[ -n "$library" ] || { echo "skip: libfuse3.so.3 is not installed"; exit 77; }
library=$(readlink -f "$library")
unshare -m true 2>/dev/null || { echo "skip: cannot make a mount namespace here"; exit 77; }
rm -rf "$work" && mkdir -p "$work/tree/d" "$work/mnt" && echo hello > "$work/tree/a.txt"
"$isokit" build -q "$work/tree" -o "$work/t.iso" || { echo "build failed"; exit 1; }
unshare -m sh -c '
  mount --bind /dev/null "$1" || exit 77
  "$2" ls -R "$3/t.iso" > "$3/ls.out" 2> "$3/ls.err"; echo $? > "$3/ls.rc"
  "$2" mount "$3/t.iso" "$3/mnt" > "$3/mount.out" 2> "$3/mount.err"; echo $? > "$3/mount.rc"
' sh "$library" "$isokit" "$work"
status=$?
[ $status -eq 77 ] && { echo "skip: cannot hide $library"; exit 77; }
fail() { echo "$1"; rm -rf "$work"; exit 1; }
[ "$(cat "$work/ls.rc")" = 0 ] || fail "ls without libfuse3: exit $(cat "$work/ls.rc"): $(cat "$work/ls.err")"
[ "$(cat "$work/ls.out")" = "$(printf 'a.txt\nd/')" ] || fail "ls without libfuse3 printed: $(cat "$work/ls.out")"
[ "$(cat "$work/mount.rc")" = 1 ] || fail "mount without libfuse3: exit $(cat "$work/mount.rc")"
grep -q "^isokit: cannot mount without libfuse3.so.3, the FUSE 3 library: " "$work/mount.err" ||
  fail "mount without libfuse3 said: $(cat "$work/mount.err")"
# Nothing was mounted on the directory.
[ -z "$(ls -A "$work/mnt")" ] || fail "the mount point is not empty"
rm -rf "$work"
echo "ok"
