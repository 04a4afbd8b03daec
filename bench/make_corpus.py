#!/usr/bin/python3
"""make_corpus.py -- the benchmark corpora, generated deterministically from a seed.

data: about 1 GiB in about 200 files of incompressible bytes, in a few directories, including
      files of 0, 2048, 32768 and 32769 bytes.
meta: 10,000 directories and 100,000 files of 0 to 2 KiB with long mixed-case names.
big:  one file of 1 GiB of incompressible bytes, for random reads through a mount.

The scale corpora have the files of meta (0 to 2 KiB, long mixed-case names) in other numbers,
so that the cost per entry can be compared from one size to the next:
small:   1,000 directories and 10,000 files (meta's shape, a tenth of it).
million: 60,000 directories and 1,000,000 files (meta's shape: two levels, 16 or 17 files each).
flat:    200,000 files in the root directory alone.
dirs:    65,535 directories with the root (the most an image holds), one file in each.

The same seed gives the same tree byte for byte (names, contents and modification times). A tree
is written into DEST/.partial first and moved into place complete, with a stamp naming the
generator version and seed, so an existing corpus with the same stamp is reused as it is.
"""
import argparse
import os
import random
import shutil
import sys

VERSION = 1
DATA_BYTES = 1 << 30
DATA_FILES = 200
# The two-level trees: (top directories, subdirectories of each, files in all). The files are
# spread over the directories as evenly as whole numbers allow, the first ones taking one more.
TREES = {
    "meta": (100, 99, 100_000),         # 100 + 100 * 99 = 10,000 directories
    "small": (10, 99, 10_000),          # 1,000 directories
    "million": (600, 99, 1_000_000),    # 60,000 directories
    "dirs": (434, 150, 65_535),         # 434 + 434 * 150 = 65,534 directories, the root the 65,535th
}
FLAT_FILES = 200_000
BASE_TIME = 1_700_000_000  # 2023-11-14, plus a per-entry offset

WORDS = ("Quarterly Annual Budget Review Draft Final Invoice Minutes Summary Project Roadmap "
         "Design Notes Meeting Agenda Customer Feedback Release Planning Archive Backup Photo "
         "Holiday Summer Winter Spring Autumn Report Analysis Forecast Inventory Contract "
         "Proposal Research Lecture Chapter Section Appendix Figure Table Dataset Sample").split()
EXTENSIONS = (".txt", ".pdf", ".docx", ".jpeg", ".csv", ".xml", ".json", ".md", ".tar.gz", "")


def long_name(rng, index, extension=True):
    """A long mixed-case name, unique through its index, at most about 70 characters."""
    words = []
    while sum(len(w) + 1 for w in words) < rng.randint(28, 56):
        word = rng.choice(WORDS)
        words.append(word.upper() if rng.random() < 0.1 else word)
    name = " ".join(words) + f" {index:05d}"
    if rng.random() < 0.3:
        name = name.replace(" ", rng.choice("_-"))
    return name + (rng.choice(EXTENSIONS) if extension else "")


def set_time(path, offset):
    os.utime(path, (BASE_TIME + offset, BASE_TIME + offset), follow_symlinks=False)


def data_sizes(rng):
    fixed = [0, 1, 2047, 2048, 2049, 32767, 32768, 32769, 65536, 1 << 20]
    count = DATA_FILES - len(fixed)
    # Log-uniform sizes from 4 KiB to 32 MiB, scaled so that the whole corpus is about 1 GiB.
    raw = [2 ** rng.uniform(12, 25) for _ in range(count)]
    scale = (DATA_BYTES - sum(fixed)) / sum(raw)
    sizes = [max(1, int(r * scale)) for r in raw]
    sizes[-1] += DATA_BYTES - sum(fixed) - sum(sizes)
    sizes = fixed + sizes
    rng.shuffle(sizes)
    return sizes


def write_data(rng, root):
    dirs = ["", "Media", "Media/Video Clips", "Documents", "Documents/Scanned Pages",
            "Backups", "Backups/2023 Full", "Backups/2024 Incremental"]
    for d in dirs[1:]:
        os.makedirs(os.path.join(root, d))
    for i, size in enumerate(data_sizes(rng)):
        directory = dirs[i % len(dirs)]
        path = os.path.join(root, directory, long_name(rng, i))
        with open(path, "wb") as out:
            left = size
            while left:
                piece = min(left, 16 << 20)
                out.write(rng.randbytes(piece))
                left -= piece
        set_time(path, i)
    for n, d in enumerate(reversed(dirs)):
        set_time(os.path.join(root, d), 100_000 + n)


def write_files(rng, directory, count, index):
    """count files of 0 to 2 KiB in directory, dated from index on; returns the next index."""
    for f in range(count):
        path = os.path.join(directory, long_name(rng, f))
        with open(path, "wb") as out:
            out.write(rng.randbytes(rng.randint(0, 2048)))
        set_time(path, index)
        index += 1
    return index


def write_tree(rng, root, tops, subs, files, with_root=False):
    """tops directories of subs subdirectories each, files spread over them (and over the root
    too when with_root). The order of the generator's calls is the one the meta corpus has always
    had, so that its trees stay byte for byte what they were."""
    created = []
    for t in range(tops):
        top = os.path.join(root, long_name(rng, t, extension=False))
        os.mkdir(top)
        created.append(top)
        for s in range(subs):
            sub = os.path.join(top, long_name(rng, s, extension=False))
            os.mkdir(sub)
            created.append(sub)
    holders = ([root] if with_root else []) + created
    each, extra = divmod(files, len(holders))
    index = 0
    for d, directory in enumerate(holders):
        index = write_files(rng, directory, each + (1 if d < extra else 0), index)
    for d, directory in enumerate(reversed(created)):
        set_time(directory, 200_000 + d)


def write_big(rng, root):
    path = os.path.join(root, "one gibibyte.bin")
    with open(path, "wb") as out:
        for _ in range(DATA_BYTES // (16 << 20)):
            out.write(rng.randbytes(16 << 20))
    set_time(path, 0)


def write_flat(rng, root):
    write_files(rng, root, FLAT_FILES, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=("data", "flat", "big") + tuple(TREES))
    parser.add_argument("dest", help="directory to create (reused when complete with the same seed)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    stamp_text = f"isokit corpus v{VERSION} {args.kind} seed={args.seed}\n"
    stamp = args.dest + ".stamp"
    if os.path.isdir(args.dest) and os.path.exists(stamp) and open(stamp).read() == stamp_text:
        print(f"make_corpus: reusing {args.dest}")
        return 0
    print(f"make_corpus: generating {args.kind} corpus (seed {args.seed}) in {args.dest}", flush=True)
    partial = args.dest + ".partial"
    for stale in (partial, args.dest):
        if os.path.lexists(stale):
            shutil.rmtree(stale)
    if os.path.exists(stamp):
        os.remove(stamp)
    os.makedirs(partial)
    rng = random.Random(f"{args.kind}:{args.seed}")
    if args.kind == "data":
        write_data(rng, partial)
    elif args.kind == "big":
        write_big(rng, partial)
    elif args.kind == "flat":
        write_flat(rng, partial)
    else:
        tops, subs, files = TREES[args.kind]
        write_tree(rng, partial, tops, subs, files, with_root=args.kind == "dirs")
    set_time(partial, 300_000)
    os.rename(partial, args.dest)
    with open(stamp, "w") as out:
        out.write(stamp_text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
