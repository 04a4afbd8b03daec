#!/usr/bin/python3
"""large_file_test.py -- a file of 4.5 GiB in an image by another producer, read by isokit.

    large_file_test.py --isokit PATH

`xorriso -as mkisofs -iso-level 3` stores a file of 4 GiB or more as several directory records
of the same name, each for one extent. isokit must list it once with its whole size, count it
whole in `du`, extract it byte for byte and serve it whole through `isokit mount` (where FUSE is
there). The source is a sparse file, but the image and the
extracted copy are not: about 9.5 GiB of free disk are needed, else the test is skipped (exit 77),
as it is without xorriso. Everything it writes is removed at the end.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Skip, need, run_case, run_ok  # noqa: E402

SIZE = 4 * 1024**3 + 512 * 1024**2  # 4.5 GiB: two extents of at most 4 GiB - 2 KiB, and a third
# Bytes written into the sparse file, so that a part put in the wrong place or left out shows.
MARKS = {0: b"first bytes", 4 * 1024**3 - 2048 - 5: b"across the first extent's end",
         4 * 1024**3 + 12345: b"past 4 GiB", SIZE - 9: b"last byte"}
NEEDED = 2 * SIZE + 512 * 1024**2


def sha256(path):
    out, _ = run_ok(["sha256sum", path])
    return out.split()[0]


def mounted(point):
    with open("/proc/self/mountinfo") as info:
        return any(line.split()[4] == point for line in info)


def read_through_mount(isokit, image, point, expected_sum):
    """Mounts the image, checks big.bin through the mount by checksum and at its marks, unmounts;
    a note for the final line (not mounted without FUSE)."""
    if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
        return " (not mounted: no /dev/fuse or fusermount3 here)"
    os.mkdir(point)
    try:
        run_ok([isokit, "mount", image, point])
        size = os.path.getsize(os.path.join(point, "big.bin"))
        if size != SIZE:
            raise AssertionError(f"big.bin through the mount: {size} bytes, expected {SIZE}")
        if sha256(os.path.join(point, "big.bin")) != expected_sum:
            raise AssertionError("big.bin through the mount differs from the source")
        with open(os.path.join(point, "big.bin"), "rb") as handle:
            for offset, mark in MARKS.items():
                handle.seek(offset)
                if handle.read(len(mark)) != mark:
                    raise AssertionError(f"big.bin through the mount: not {mark!r} at {offset}")
    finally:
        if mounted(point):
            subprocess.run([isokit, "umount", point], capture_output=True)
        if mounted(point):
            subprocess.run(["fusermount3", "-u", "-z", point], capture_output=True)
    return ", and read whole through isokit mount"


def large_file(isokit, work):
    need("xorriso")
    if shutil.disk_usage(work).free < NEEDED:
        raise Skip(f"{NEEDED} bytes of free disk needed in {os.path.dirname(work)}")
    src = os.path.join(work, "src")
    os.mkdir(src)
    big = os.path.join(src, "big.bin")
    with open(big, "wb") as f:
        f.truncate(SIZE)
        for offset, mark in MARKS.items():
            f.seek(offset)
            f.write(mark)
    with open(os.path.join(src, "small.txt"), "w") as f:
        f.write("small\n")
    image = os.path.join(work, "large.iso")
    run_ok(["xorriso", "-as", "mkisofs", "-iso-level", "3", "-J", "-joliet-long", "-quiet", "-o", image, src])

    out, err = run_ok([isokit, "ls", "--json", image])
    entries = json.loads(out)
    listed = {(e["path"], e["kind"], e["size"]) for e in entries}
    expected = {("big.bin", "file", SIZE), ("small.txt", "file", 6)}
    if listed != expected or len(entries) != 2:
        raise AssertionError(f"ls --json: {entries}, expected {sorted(expected)}")
    if err:
        raise AssertionError(f"ls warned: {err}")

    out, _ = run_ok([isokit, "du", "--json", image])
    if json.loads(out) != {"files": 2, "directories": 0, "bytes": SIZE + 6}:
        raise AssertionError(f"du --json: {out}")

    source_sum = sha256(big)
    mount_note = read_through_mount(isokit, image, os.path.join(work, "mnt"), source_sum)

    dest = os.path.join(work, "out")
    _, err = run_ok([isokit, "extract", "-q", image, "-C", dest])
    if err:
        raise AssertionError(f"extract reported: {err}")
    # The image is not needed any more: room for the copy's checksum run.
    os.unlink(image)
    copy = os.path.join(dest, "big.bin")
    if os.path.getsize(copy) != SIZE:
        raise AssertionError(f"extracted {os.path.getsize(copy)} bytes, expected {SIZE}")
    if sha256(copy) != source_sum:
        raise AssertionError("the extracted file differs from the source")
    print("ok: listed, counted and extracted whole" + mount_note)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--isokit", required=True)
    args = parser.parse_args()
    # Gigabytes: the work directory goes whatever the outcome.
    return run_case("large-file", large_file, args.isokit, "isokit-large", keep_on_failure=False)


if __name__ == "__main__":
    sys.exit(main())
