"""make_tree.py -- the deterministic source tree of the interoperability tests.

The tree holds what peers and isokit must agree on: a directory of many sectors, deep nesting,
empty directories, long mixed-case names with spaces, non-ASCII names and files whose sizes sit
around the 2048-byte sector and the 32 KiB chunk. Contents come from a counter through SHA-256, so
the same call always makes the same tree.
"""
import hashlib
import os

# 2021-03-04 05:06:07 UTC, the time of every file and directory.
TREE_TIME = 1614834367

SIZES = [0, 1, 2047, 2048, 2049, 4095, 4096, 32767, 32768, 32769, 65535, 65536, 65537, 100003, 262144 + 777]


def contents(seed, size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def make_tree(root, deep_levels=40, many_files=150):
    """Writes the tree below root (which must not exist); returns the number of files."""
    files = {}

    def put(relative, size):
        files[relative] = contents(relative, size)

    for size in SIZES:
        put(f"sizes/file of {size} bytes.bin", size)
    # One directory of many sectors in both trees: long names take room.
    for index in range(many_files):
        put(f"Many Files/Entry number {index:04d} with a rather long Mixed-Case name.txt", 100 + index)
    # Long names with spaces and mixed case, just under what Joliet peers accept (103 units).
    put("Long Names/" + "A Long Mixed-Case File Name With Spaces " * 2 + "end.txt", 700)
    put("Long Names/Directory With A Long Mixed-Case Name And Spaces Too/inner file.TXT", 1234)
    # Names outside ASCII (all in the Basic Multilingual Plane, which UCS-2 holds).
    put("Unicode/Grüße aus Köln.txt", 300)
    put("Unicode/日本語のファイル名.txt", 301)
    put("Unicode/Ελληνικά και Русский/naïve café.md", 302)
    # Deep nesting with a file at the bottom and one half-way.
    deep = "/".join(f"level{level:02d}" for level in range(1, deep_levels + 1))
    put(f"Deep/{deep}/bottom.txt", 4097)
    put("Deep/" + "/".join(f"level{level:02d}" for level in range(1, 5)) + "/middle.txt", 10)
    put("README", 42)
    put("top level.dat", 2049)

    for relative, data in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
    for empty in ("Empty", "Long Names/Empty Inside", "Deep/level01/empty at level two"):
        os.makedirs(os.path.join(root, empty), exist_ok=True)

    for directory, subdirs, names in os.walk(root, topdown=False):
        for name in names:
            os.utime(os.path.join(directory, name), (TREE_TIME, TREE_TIME))
        os.utime(directory, (TREE_TIME, TREE_TIME))
    return len(files)


# Names that readers have been seen to get wrong, each a file holding its own name, with the
# Joliet name isokit gives it; the directories hold a file each, so that a reader that cannot
# enter one shows it.
# 102 letters and a character outside the BMP: 104 UTF-16 units, the 103rd and 104th a pair.
PAIR_AT_103 = "p" * 102 + "\U0001F600"
NAME_FILES = {
    "trail.": "trail.", "trail": "trail", "...": "...", "README": "README", "notes.": "notes.",
    "star*": "star_", "drive:letter": "drive_letter", "semi;colon": "semi_colon", "version;1": "version_1",
    "what?": "what_", "back\\slash": "back_slash", "tab\there": "tab_here",
    "clash:x": "clash_x_1", "clash_x": "clash_x",  # the name that needs no change keeps it
    "n" * 103 + "1": "n" * 103 + "1", "n" * 103 + "2": "n" * 103 + "2",  # 104 units, the same first 103
}
NAME_DIRECTORIES = {"c:d": "c_d", "dir;x": "dir_x", "pair " + PAIR_AT_103[5:]: "pair " + PAIR_AT_103[5:]}


def joliet_names_tree():
    """The tree make_name_tree writes as isokit names it in the Joliet tree: path -> contents."""
    tree = {joliet: source for source, joliet in NAME_FILES.items()}
    for source, joliet in NAME_DIRECTORIES.items():
        tree[joliet + "/inside.txt"] = source
    return tree


def make_name_tree(root):
    """Writes the tree of awkward names below root (which must not exist)."""
    os.makedirs(root)
    for name in NAME_FILES:
        with open(os.path.join(root, name), "w", encoding="utf-8") as handle:
            handle.write(name)
    for name in NAME_DIRECTORIES:
        os.makedirs(os.path.join(root, name))
        with open(os.path.join(root, name, "inside.txt"), "w", encoding="utf-8") as handle:
            handle.write(name)
    for directory, subdirs, names in os.walk(root, topdown=False):
        for name in names:
            os.utime(os.path.join(directory, name), (TREE_TIME, TREE_TIME))
        os.utime(directory, (TREE_TIME, TREE_TIME))


def describe(root):
    """relative path -> ('d',) or ('f', size, sha256) for everything below root."""
    found = {}
    for directory, subdirs, names in os.walk(root):
        for name in subdirs:
            found[os.path.relpath(os.path.join(directory, name), root)] = ("d",)
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as handle:
                data = handle.read()
            found[os.path.relpath(path, root)] = ("f", len(data), hashlib.sha256(data).hexdigest())
    return found


def modification_times(root):
    """relative path -> whole-second modification time, for files and directories."""
    times = {}
    for directory, subdirs, names in os.walk(root):
        for name in subdirs + names:
            path = os.path.join(directory, name)
            times[os.path.relpath(path, root)] = int(os.lstat(path).st_mtime)
    return times
