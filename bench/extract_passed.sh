#!/usr/bin/env bash
# extract_passed.sh -- times `isokit extract` (and du, ls -R, check beside it) on images whose
# directories the walk passes without showing anything of them, for N = 1000, 2000 and 4000:
#   no-dot       N directories of one file each whose "." records are removed, so that each reads
#                on into the next ones (the walk reads each sector once and passes the others)
#   empty-below  N directories each holding one empty directory (an everyday image)
# A linear extraction takes about twice as long for twice the N.
#
#     bench/extract_passed.sh ISOKIT [WORKDIR]
#
# Prints one line per image and command: the seconds, and the pread64 calls when strace is there.
set -euo pipefail
isokit=$(realpath "$1")
work=${2:-$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/isokit-extract-passed}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

make_image() {  # shape n image
    python3 - "$1" "$2" "$3" "$isokit" <<'PY'
import os, shutil, struct, subprocess, sys
shape, n, image, isokit = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
src = image + ".src"
shutil.rmtree(src, ignore_errors=True)
for i in range(n):
    d = os.path.join(src, "d%05d" % i)
    if shape == "no-dot":
        os.makedirs(d)
        with open(os.path.join(d, "f.txt"), "w") as handle:
            handle.write("x")
    else:
        os.makedirs(os.path.join(d, "empty"))
subprocess.run([isokit, "build", "-q", src, "-o", image], check=True)
shutil.rmtree(src)
if shape != "no-dot":
    sys.exit(0)
b = bytearray(open(image, "rb").read())
def directories(lba, length):  # every directory below the one at lba, depth first
    found, stack = [], [(lba, length)]
    while stack:
        lba, length = stack.pop()
        found.append(lba)
        at, end = lba * 2048, lba * 2048 + length
        while at < end:
            size = b[at]
            if size == 0:
                at = (at // 2048 + 1) * 2048
                continue
            ident = bytes(b[at + 33:at + 33 + b[at + 32]])
            if b[at + 25] & 2 and ident not in (b"\0", b"\1"):
                stack.append(struct.unpack_from("<I", b, at + 2)[0:1] + struct.unpack_from("<I", b, at + 10)[0:1])
            at += size
    return found
for descriptor in (16, 17):  # the primary and the Joliet descriptor
    base = descriptor * 2048
    if b[base] not in (1, 2):
        continue
    root = base + 156
    for lba in directories(struct.unpack_from("<I", b, root + 2)[0], struct.unpack_from("<I", b, root + 10)[0])[1:]:
        at = lba * 2048
        dot = b[at]
        b[at:at + 2048] = bytes(b[at + dot:at + 2048]) + bytes(dot)  # the "." record taken out
open(image, "wb").write(b)
PY
}

seconds() {  # command...
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}

for shape in no-dot empty-below; do
    for n in 1000 2000 4000; do
        image=$work/$shape-$n.iso
        make_image "$shape" "$n" "$image"
        for command in extract du ls check; do
            case $command in
                extract) args=(extract "$image" -C "$work/out" -q) ;;
                du) args=(du "$image") ;;
                ls) args=(ls -R "$image") ;;
                check) args=(check "$image") ;;
            esac
            rm -rf "$work/out"
            time=$(seconds "$isokit" "${args[@]}")
            reads=""
            if command -v strace >/dev/null; then
                rm -rf "$work/out"
                strace -f -c -e trace=pread64 -o "$work/strace.txt" "$isokit" "${args[@]}" >/dev/null 2>&1 || true
                reads=$(awk '$NF == "pread64" {print $4}' "$work/strace.txt")
                reads=" ${reads:-0} preads"
            fi
            printf '%-12s N=%-5s %-8s %6ss%s\n' "$shape" "$n" "$command" "$time" "$reads"
        done
    done
done
