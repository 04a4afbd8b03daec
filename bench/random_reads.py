#!/usr/bin/python3
"""random_reads.py -- COUNT reads of 4 KiB at random 4 KiB-aligned places of FILE, from a seed.

    random_reads.py FILE COUNT SEED

The same seed reads the same places, so that every tool is asked the same. Checks that each read
returns 4 KiB (the file must be larger than 4 KiB) and exits 1 otherwise.
"""
import os
import random
import sys

BLOCK = 4096


def main():
    path, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    fd = os.open(path, os.O_RDONLY)
    try:
        blocks = os.fstat(fd).st_size // BLOCK
        rng = random.Random(seed)
        for _ in range(count):
            if len(os.pread(fd, BLOCK, rng.randrange(blocks) * BLOCK)) != BLOCK:
                print(f"random_reads: a short read of {path}", file=sys.stderr)
                return 1
    finally:
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
