#!/usr/bin/python3
"""interop_test.py -- isokit against independent ISO 9660 tools, both ways.

    interop_test.py --isokit PATH CASE

Cases:
  xorriso-joliet       an image by `xorriso -as mkisofs -J -joliet-long`, read by isokit
  genisoimage-joliet   an image by `genisoimage -J -joliet-long -D`, read by isokit
  genisoimage-iso      an image by `genisoimage -D` (ISO 9660 only), read by isokit
  build-joliet         an image by `isokit build`, read by bsdtar, 7zz, xorriso, pycdlib, isoinfo
  build-iso            an image by `isokit build --no-joliet`, read by the same
  names-joliet         a tree of awkward names built by isokit, read by the same peers, each with
                       the limits it is known to have (see LIMITS below)
  names-iso            ISO-9660-only images of that tree by genisoimage and xorriso: isokit shows
                       and extracts the names bsdtar, 7zz and xorriso extract

Every reader must give back the source tree (names from Joliet; from an ISO-9660-only tree the
same contents in the same shape) and none may report an error or a warning. Exit status 77 means
a peer is not installed (ctest reports the case as skipped); `make test` installs them.
"""
import collections
import io
import json
import os
import re
import subprocess
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tree  # noqa: E402
from harness import main, need, run, run_ok  # noqa: E402


def check_equal(what, got, expected):
    if got == expected:
        return
    missing = sorted(set(expected) - set(got)) if isinstance(expected, dict) else []
    extra = sorted(set(got) - set(expected)) if isinstance(expected, dict) else []
    changed = sorted(k for k in expected if k in got and got[k] != expected[k]) if isinstance(expected, dict) else []
    raise AssertionError(f"{what} differs:\n  missing {missing[:5]}\n  extra {extra[:5]}\n  changed {changed[:5]}"
                         if isinstance(expected, dict) else f"{what}: got {got!r}, expected {expected!r}")


def shape(tree):
    """The tree without its names: per depth, the directories and the files' sizes and contents."""
    counted = collections.Counter()
    for path, entry in tree.items():
        counted[(path.count(os.sep),) + entry] += 1
    return counted


def totals(tree):
    files = [entry for entry in tree.values() if entry[0] == "f"]
    return len(files), len(tree) - len(files), sum(entry[1] for entry in files)


def listing_lines(tree):
    return sorted(path + "/" if entry[0] == "d" else path for path, entry in tree.items())


class Case:
    def __init__(self, isokit, work):
        self.isokit = isokit
        self.work = work
        self.src = os.path.join(work, "src")
        make_tree.make_tree(self.src)
        self.expected = make_tree.describe(self.src)
        self.expected_times = make_tree.modification_times(self.src)

    def path(self, name):
        return os.path.join(self.work, name)

    # ---- isokit reading a peer's image ---------------------------------------------------------

    def isokit_reads(self, image, joliet):
        out = self.path("isokit-out")
        _, err = run_ok([self.isokit, "extract", image, "-C", out])
        check_equal("isokit extract: standard error", err, "")
        got = make_tree.describe(out)
        if joliet:
            check_equal("isokit extract: the tree", got, self.expected)
            check_equal("isokit extract: modification times", make_tree.modification_times(out), self.expected_times)
        else:
            check_equal("isokit extract: the tree's shape and contents", shape(got), shape(self.expected))

        listing, _ = run_ok([self.isokit, "ls", "-R", image])
        lines = listing.splitlines()
        check_equal("isokit ls -R: lines in order of the walk", len(lines), len(self.expected))
        check_equal("isokit ls -R: the same entries as extract", sorted(lines), listing_lines(got))
        if joliet:
            check_equal("isokit ls -R: the source's entries", sorted(lines), listing_lines(self.expected))

        files, directories, size = totals(self.expected)
        du, _ = run_ok([self.isokit, "du", "--json", image])
        check_equal("isokit du", json.loads(du), {"files": files, "directories": directories, "bytes": size})

        described, _ = run_ok([self.isokit, "ls", "-R", "--json", image])
        sizes = {item["path"]: item["size"] for item in json.loads(described) if item["kind"] == "file"}
        check_equal("isokit ls --json: file sizes", sizes, {path: entry[1] for path, entry in got.items() if entry[0] == "f"})

        if joliet:  # a subtree, and one file
            sub = self.path("isokit-sub")
            run_ok([self.isokit, "extract", image, "Unicode", "-C", sub])
            check_equal("isokit extract Unicode", make_tree.describe(sub), make_tree.describe(os.path.join(self.src, "Unicode")))
            data = subprocess.run([self.isokit, "cat", image, "sizes/file of 32769 bytes.bin"], capture_output=True, check=True).stdout
            check_equal("isokit cat", data, make_tree.contents("sizes/file of 32769 bytes.bin", 32769))

    # ---- peers reading isokit's image ---------------------------------------------------------

    def check_tree(self, reader, root, joliet):
        got = make_tree.describe(root)
        if joliet:
            check_equal(f"{reader}: the tree", got, self.expected)
            check_equal(f"{reader}: modification times", make_tree.modification_times(root), self.expected_times)
        else:
            check_equal(f"{reader}: the ISO 9660 tree's shape and contents", shape(got), shape(self.expected))

    def bsdtar_reads(self, image, joliet, iso_tree=False):
        out = self.path("bsdtar-iso" if iso_tree else "bsdtar")
        os.makedirs(out)
        command = ["bsdtar"] + (["--options", "iso9660:!joliet"] if iso_tree else []) + ["-xf", image, "-C", out]
        _, err = run_ok(command)
        check_equal(f"{' '.join(command[:3])}: standard error", err, "")
        self.check_tree("bsdtar", out, joliet and not iso_tree)

    def sevenzip_reads(self, image, joliet):
        out = self.path("7zz")
        text, err = run_ok(["7zz", "x", "-y", f"-o{out}", image])
        for bad in ("WARNING", "ERROR", "Headers Error", "Unexpected end"):
            if bad.lower() in (text + err).lower():
                raise AssertionError(f"7zz reported {bad}:\n{text}\n{err}")
        listing, _ = run_ok(["7zz", "l", image])
        if "Warnings" in listing or "ERRORS" in listing:
            raise AssertionError(f"7zz l reported a problem:\n{listing}")
        self.check_tree("7zz", out, joliet)

    def xorriso_reads(self, image, joliet, iso_tree=False):
        out = self.path("xorriso-iso" if iso_tree else "xorriso")
        command = ["xorriso", "-return_with", "WARNING", "32"] + (["-read_fs", "ecma119"] if iso_tree else []) + [
            "-osirrox", "on", "-indev", image, "-extract", "/", out]
        text, err = run_ok(command)
        problems = [line for line in (text + err).splitlines() if re.search(r": (WARNING|SORRY|FAILURE|FATAL|MISHAP) :", line)]
        if problems:
            raise AssertionError("xorriso reported:\n" + "\n".join(problems))
        self.check_tree("xorriso" + (" -read_fs ecma119" if iso_tree else ""), out, joliet and not iso_tree)

    def pycdlib_reads(self, image, joliet):
        import pycdlib  # python3-pycdlib

        with warnings.catch_warnings():
            warnings.simplefilter("error")
            iso = pycdlib.PyCdlib()
            with open(image, "rb") as handle:
                iso.open_fp(handle)
                if iso.has_joliet() != joliet:
                    raise AssertionError(f"pycdlib: has_joliet() is {iso.has_joliet()}")
                trees = [("joliet_path", True)] if joliet else []
                trees.append(("iso_path", False))
                for key, names_from_joliet in trees:
                    got = {}
                    for root, dirs, files in iso.walk(**{key: "/"}):
                        for name in dirs:
                            got[os.path.join(root, name).lstrip("/")] = ("d",)
                        for name in files:
                            data = io.BytesIO()
                            iso.get_file_from_iso_fp(data, **{key: root.rstrip("/") + "/" + name})
                            recorded = name[:-2] if name.endswith(";1") else name
                            # The separator before an empty extension goes with the version ("README.;1").
                            plain = recorded[:-1] if name.endswith(".;1") else recorded
                            if key == "iso_path" and (not re.fullmatch(r"[A-Z0-9_]{1,29}(\.[A-Z0-9_]*)?", recorded) or len(name) > 31):
                                raise AssertionError(f"pycdlib: ISO 9660 name {name!r} is not strict")
                            got[os.path.join(root, plain).lstrip("/")] = make_tree_entry(data.getvalue())
                        if key == "iso_path":
                            for name in dirs:
                                if not re.fullmatch(r"[A-Z0-9_]{1,31}", name):
                                    raise AssertionError(f"pycdlib: ISO 9660 directory name {name!r} is not strict")
                    if names_from_joliet:
                        check_equal("pycdlib Joliet tree", got, self.expected)
                    else:
                        check_equal("pycdlib ISO 9660 tree: shape and contents", shape(got), shape(self.expected))
                iso.close()

    def isoinfo_reads(self, image, joliet):
        for option in (["-J"] if joliet else []) + [[]]:
            option = [option] if isinstance(option, str) else option
            text, err = run_ok(["isoinfo", "-l", "-i", image] + option)
            check_equal(f"isoinfo -l {' '.join(option)}: standard error", err, "")
            check_equal(f"isoinfo -l {' '.join(option)}: files listed",
                        len([line for line in text.splitlines() if line.startswith("-")]), totals(self.expected)[0])


def make_tree_entry(data):
    import hashlib
    return ("f", len(data), hashlib.sha256(data).hexdigest())


def case_peer_image(case, command, joliet):
    image = case.path("peer.iso")
    run_ok(command + ["-o", image, case.src])
    case.isokit_reads(image, joliet)


def case_build(case, joliet):
    need("bsdtar", "7zz", "xorriso", "isoinfo")
    image = case.path("isokit.iso")
    command = [case.isokit, "build", case.src, "-o", image, "-q"] + ([] if joliet else ["--no-joliet"])
    _, err = run_ok(command)
    check_equal("isokit build: standard error", err, "")
    size = os.path.getsize(image)
    with open(image, "rb") as handle:
        handle.seek(16 * 2048 + 80)
        declared = int.from_bytes(handle.read(4), "little")
    check_equal("image size against the declared volume space size", size, declared * 2048)
    case.isokit_reads(image, joliet)
    case.bsdtar_reads(image, joliet)
    case.sevenzip_reads(image, joliet)
    case.xorriso_reads(image, joliet)
    if joliet:  # the ISO 9660 tree beside the Joliet tree holds the same files
        case.bsdtar_reads(image, joliet, iso_tree=True)
        case.xorriso_reads(image, joliet, iso_tree=True)
    case.pycdlib_reads(image, joliet)
    case.isoinfo_reads(image, joliet)


# ---- awkward names --------------------------------------------------------------------------

def units(name):
    return len(name.encode("utf-16-be")) // 2


def cut_at_103(path):
    """bsdtar: a Joliet name is cut after 103 UTF-16 units; a cut through a pair loses the entry."""
    parts = []
    for part in path.split("/"):
        if units(part) > 103:
            encoded = part.encode("utf-16-be")[:206]
            try:
                part = encoded.decode("utf-16-be")
            except UnicodeDecodeError:
                return None
        parts.append(part)
    return "/".join(parts)


def without_trailing_dots(path):
    """7-Zip: a trailing '.' goes, and a name of dots only becomes '_'."""
    return "/".join(part.rstrip(".") or "_" for part in path.split("/"))


def ucs2_only(path):
    """isoinfo: each unit of a UTF-16 pair is shown as '_'."""
    return "".join(c if ord(c) <= 0xFFFF else "__" for c in path)


# What each reader makes of the Joliet names isokit writes: the path it gives each file, None
# for a file it loses.
LIMITS = {
    "isokit": lambda path: path,
    "xorriso": lambda path: path,
    "pycdlib": lambda path: path,
    "bsdtar": cut_at_103,
    "7zz": without_trailing_dots,
    "isoinfo": ucs2_only,
}


def files_below(root):
    """relative path -> contents (text) of every file below root."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(directory, name), encoding="utf-8") as handle:
                found[os.path.relpath(os.path.join(directory, name), root)] = handle.read()
    return found


def expected_paths(reader):
    paths = (LIMITS[reader](path) for path in make_tree.joliet_names_tree())
    return sorted({path for path in paths if path is not None})


def case_names_joliet(work, isokit):
    need("bsdtar", "7zz", "xorriso", "isoinfo")
    src = os.path.join(work, "names")
    make_tree.make_name_tree(src)
    image = os.path.join(work, "names.iso")
    _, err = run_ok([isokit, "build", src, "-o", image, "-q"])
    changed = [source for source, joliet in make_tree.NAME_FILES.items() if source != joliet]
    changed += [source for source, joliet in make_tree.NAME_DIRECTORIES.items() if source != joliet]
    recorded = re.findall(r"' is recorded as '(.*?)' in the Joliet tree", err)
    check_equal("isokit build: the names it says it changed", sorted(recorded),
                sorted(make_tree.NAME_FILES.get(s, make_tree.NAME_DIRECTORIES.get(s)) for s in changed))
    check_equal("isokit build: the names over 103 units it warns about", len(re.findall(r"UTF-16 units long", err)), 3)
    expected = make_tree.joliet_names_tree()

    out = os.path.join(work, "isokit")
    run_ok([isokit, "extract", image, "-C", out])
    check_equal("isokit extract", files_below(out), expected)

    out = os.path.join(work, "xorriso")
    text, err = run_ok(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", out])
    problems = [line for line in (text + err).splitlines() if re.search(r": (SORRY|FAILURE|FATAL|MISHAP) :", line)]
    if problems:
        raise AssertionError("xorriso reported:\n" + "\n".join(problems))
    check_equal("xorriso", files_below(out), expected)

    import pycdlib  # python3-pycdlib
    iso = pycdlib.PyCdlib()
    iso.open(image)
    got = {}
    for root, _, files in iso.walk(joliet_path="/"):
        for name in files:
            data = io.BytesIO()
            iso.get_file_from_iso_fp(data, joliet_path=root.rstrip("/") + "/" + name)
            got[os.path.join(root, name).lstrip("/")] = data.getvalue().decode("utf-8")
    iso.close()
    check_equal("pycdlib Joliet tree", got, expected)

    text, _ = run_ok(["isoinfo", "-J", "-f", "-i", image])
    directories = {LIMITS["isoinfo"](path.rsplit("/", 1)[0]) for path in expected if "/" in path}
    check_equal("isoinfo -J -f", sorted(set(line.lstrip("/") for line in text.splitlines()) - directories), expected_paths("isoinfo"))

    out = os.path.join(work, "7zz")
    run_ok(["7zz", "x", "-y", f"-o{out}", image])
    check_equal("7zz", sorted(files_below(out)), expected_paths("7zz"))

    out = os.path.join(work, "bsdtar")
    os.makedirs(out)
    code, _, err = run(["bsdtar", "-xf", image, "-C", out])
    check_equal("bsdtar: exit status (it skips the name cut through a pair)", code, 1)
    check_equal("bsdtar", sorted(files_below(out)), expected_paths("bsdtar"))


def case_names_iso(work, isokit):
    """In an ISO 9660 tree a file without extension is recorded as "NAME.;1": every reader shows NAME."""
    need("genisoimage", "xorriso", "bsdtar", "7zz")
    src = os.path.join(work, "names")
    make_tree.make_name_tree(src)
    for producer, command in (("genisoimage", ["genisoimage", "-quiet", "-D"]), ("xorriso", ["xorriso", "-as", "mkisofs", "-quiet", "--norock"])):
        image = os.path.join(work, producer + ".iso")
        run_ok(command + ["-o", image, src])
        outs = {}
        for reader, extract in (("isokit", lambda o: [isokit, "extract", image, "-C", o]),
                                ("bsdtar", lambda o: ["bsdtar", "-xf", image, "-C", o]),
                                ("7zz", lambda o: ["7zz", "x", "-y", f"-o{o}", image]),
                                ("xorriso", lambda o: ["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", o])):
            out = os.path.join(work, f"{producer}-{reader}")
            os.makedirs(out)
            run_ok(extract(out))
            outs[reader] = files_below(out)
        if not any(name.startswith("README") for name in outs["isokit"]):
            raise AssertionError(f"{producer}: no README among {sorted(outs['isokit'])}")
        for reader in ("bsdtar", "7zz", "xorriso"):
            check_equal(f"{producer} image: isokit extract against {reader}", outs["isokit"], outs[reader])
        listing, _ = run_ok([isokit, "ls", "-R", image])
        check_equal(f"{producer} image: isokit ls -R", sorted(line for line in listing.splitlines() if not line.endswith("/")),
                    sorted(outs["isokit"]))


CASES = {
    "xorriso-joliet": lambda c: (need("xorriso"), case_peer_image(c, ["xorriso", "-as", "mkisofs", "-J", "-joliet-long"], True)),
    "genisoimage-joliet": lambda c: (need("genisoimage"), case_peer_image(c, ["genisoimage", "-quiet", "-J", "-joliet-long", "-D"], True)),
    "genisoimage-iso": lambda c: (need("genisoimage"), case_peer_image(c, ["genisoimage", "-quiet", "-D"], False)),
    "build-joliet": lambda c: case_build(c, True),
    "build-iso": lambda c: case_build(c, False),
    "names-joliet": lambda c: case_names_joliet(c.work, c.isokit),
    "names-iso": lambda c: case_names_iso(c.work, c.isokit),
}


def with_tree(case):
    """The case run on a Case: the generated tree in the work directory."""
    return lambda isokit, work: case(Case(isokit, work))


if __name__ == "__main__":
    sys.exit(main(__doc__, {name: with_tree(case) for name, case in CASES.items()}, "isokit-interop"))
