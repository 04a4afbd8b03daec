#!/usr/bin/python3
"""check_test.py -- `isokit check`, `info` and the Rock Ridge notice on images made by other tools.

    check_test.py --isokit PATH CASE

Cases:
  peers-check-clean  images by isokit, genisoimage (Joliet, ISO 9660 only) and xorriso (Joliet)
                     of the interoperability tree: `check` finds nothing, `info` agrees with `du`;
                     nor on trees whose ISO 9660 names are cut alike, with symbolic links, or
                     deeper than Rock Ridge keeps in place
  rock-ridge-notice  images with Rock Ridge and without Joliet (genisoimage -R, xorriso -R): `ls`
                     and `extract` say once that Rock Ridge is not read; with Joliet, or without
                     Rock Ridge, nothing is said
  peers-damaged      images by genisoimage and xorriso (Joliet), each damaged in one place that
                     loses files to some reader: path tables zeroed or overwritten, a directory
                     pointing back at the root, a Joliet directory's first sector zeroed; `check`
                     names each, exits 1, and bsdtar sees the loop too
  empty-image        genisoimage images of an empty directory, with and without Joliet (xorriso
                     writes none): ls prints nothing, du
                     counts zero, info reports the volume, check is clean, extract creates
                     nothing, each exiting 0; a file that is no image is still refused

Exit status 77 means a peer is not installed (ctest reports the case as skipped).
"""
import json
import os
import random
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tree  # noqa: E402
from harness import main, need, run, run_ok  # noqa: E402

NOTICE = ("isokit: note: this image carries Rock Ridge entries, which isokit does not read: POSIX names, "
          "symbolic links and modes are not taken from them, and the names shown are the ISO 9660 names\n")


def expect(what, got, expected):
    if got != expected:
        raise AssertionError(f"{what}: got {got!r}, expected {expected!r}")


def peers_check_clean(isokit, work):
    need("genisoimage", "xorriso")
    src = os.path.join(work, "src")
    make_tree.make_tree(src)
    makers = {
        "isokit": lambda image: [isokit, "build", "-q", src, "-o", image],
        "isokit --no-joliet": lambda image: [isokit, "build", "-q", "--no-joliet", src, "-o", image],
        "genisoimage -J": lambda image: ["genisoimage", "-quiet", "-J", "-joliet-long", "-D", "-o", image, src],
        "genisoimage": lambda image: ["genisoimage", "-quiet", "-D", "-o", image, src],
        "xorriso -J": lambda image: ["xorriso", "-as", "mkisofs", "-J", "-joliet-long", "-o", image, src],
    }
    for name, command in makers.items():
        image = os.path.join(work, name.replace(" ", "_") + ".iso")
        run_ok(command(image))
        out, err = run_ok([isokit, "check", "--json", image])
        report = json.loads(out)
        expect(f"{name}: check problems", report["problems"], [])
        expect(f"{name}: check clean", report["clean"], True)
        expect(f"{name}: check standard error", err, "")
        du = json.loads(run_ok([isokit, "du", "--json", image])[0])
        expect(f"{name}: files checked", report["files"], du["files"])
        expect(f"{name}: bytes checked", report["bytes"], du["bytes"])
        info = json.loads(run_ok([isokit, "info", "--json", image])[0])
        expect(f"{name}: info totals", (info["files"], info["directories"], info["bytes"]),
               (du["files"], du["directories"], du["bytes"]))
        expect(f"{name}: info names", info["names"], "joliet" if "-J" in name or name == "isokit" else "iso9660")
        expect(f"{name}: info volume size", info["volumeBytes"] <= info["fileBytes"], True)
        kinds = [d["type"] for d in info["descriptors"]]
        expect(f"{name}: info descriptors", kinds[0], "primary")
        expect(f"{name}: info terminator", kinds[-1], "terminator")
        print(f"{name}: clean, {report['files']} files, {report['bytes']} bytes")

    # Layouts with more descriptors or Rock Ridge: the check finds nothing either (which tree the
    # names come from is another matter).
    boot = os.path.join(work, "boot")
    shutil.copytree(os.path.join(src, "sizes"), boot)
    with open(os.path.join(boot, "boot.img"), "wb") as handle:
        handle.write(bytes(2048))
    more = {
        "genisoimage -J -R": ["genisoimage", "-quiet", "-J", "-R", "-joliet-long", "-D", "-o", "@", src],
        "genisoimage -iso-level 4 -J": ["genisoimage", "-quiet", "-iso-level", "4", "-J", "-joliet-long", "-D", "-o", "@", src],
        "xorriso -J -R": ["xorriso", "-as", "mkisofs", "-J", "-R", "-joliet-long", "-o", "@", src],
        "genisoimage -J -b": ["genisoimage", "-quiet", "-J", "-b", "boot.img", "-no-emul-boot", "-o", "@", boot],
        "xorriso -J -b": ["xorriso", "-as", "mkisofs", "-J", "-b", "boot.img", "-no-emul-boot", "-o", "@", boot],
    }
    for name, command in more.items():
        image = os.path.join(work, name.replace(" ", "_") + ".iso")
        run_ok([image if part == "@" else part for part in command])
        out, err = run_ok([isokit, "check", "--json", image])
        expect(f"{name}: check problems", json.loads(out)["problems"], [])
        print(f"{name}: clean")

    # Everyday shapes where the two trees differ without losing a file: ISO 9660 names cut alike
    # (tutorial and tutorial2; liberror-perl and liberror-prone-java) put in the other order,
    # symbolic links (in the ISO 9660 tree only, at the extent of an empty file), and a tree deeper
    # than eight levels, which Rock Ridge relocates into RR_MOVED.
    everyday = os.path.join(work, "everyday")
    for path, data in (("doc/tutorial/x.c", "x\n"), ("doc/tutorial2/y.c", "yy\n"), ("liberror-perl/a", "a\n"),
                       ("liberror-prone-java/b", "bb\n"), ("a/b/c/d/e/f/g/h/i/j/deep.txt", "deep\n"), ("empty", "")):
        os.makedirs(os.path.dirname(os.path.join(everyday, path)), exist_ok=True)
        with open(os.path.join(everyday, path), "w") as handle:
            handle.write(data)
    os.symlink("doc", os.path.join(everyday, "link"))
    os.symlink("liberror-perl/a", os.path.join(everyday, "alink"))
    shapes = {
        "genisoimage -J -R": ["genisoimage", "-quiet", "-J", "-R", "-joliet-long", "-o", "@", everyday],
        "genisoimage -J": ["genisoimage", "-quiet", "-J", "-joliet-long", "-o", "@", everyday],
        "xorriso -J": ["xorriso", "-as", "mkisofs", "-J", "-joliet-long", "-o", "@", everyday],
    }
    for name, command in shapes.items():
        image = os.path.join(work, "everyday_" + name.replace(" ", "_") + ".iso")
        run_ok([image if part == "@" else part for part in command])
        out, _ = run_ok([isokit, "check", "--json", image])
        expect(f"everyday shapes, {name}: check problems", json.loads(out)["problems"], [])
        print(f"everyday shapes, {name}: clean")

    # A peer's image cut short is not clean.
    image = os.path.join(work, "genisoimage_-J.iso")
    size = os.path.getsize(image)
    with open(image, "r+b") as handle:
        handle.truncate(size // 2)
    code, out, _ = run([isokit, "check", image])
    expect("cut image: exit code", code, 1)
    if "fewer than the" not in out or "past the end of the image file" not in out:
        raise AssertionError(f"cut image: check said\n{out}")


def rock_ridge_notice(isokit, work):
    need("genisoimage", "xorriso")
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "dir"))
    with open(os.path.join(src, "dir", "Mixed Case.txt"), "w") as handle:
        handle.write("text\n")
    os.symlink("dir/Mixed Case.txt", os.path.join(src, "link"))
    images = {
        "genisoimage -R": (["genisoimage", "-quiet", "-R", "-o"], True),
        "xorriso -R": (["xorriso", "-as", "mkisofs", "-R", "-o"], True),
        "genisoimage -R -J": (["genisoimage", "-quiet", "-R", "-J", "-o"], False),
        "genisoimage": (["genisoimage", "-quiet", "-o"], False),
    }
    for name, (command, noted) in images.items():
        image = os.path.join(work, name.replace(" ", "_") + ".iso")
        run(command + [image, src])  # genisoimage says that it skips the link without -R
        expected = NOTICE if noted else ""
        _, err = run_ok([isokit, "ls", "-R", image])
        expect(f"{name}: ls -R standard error", err, expected)
        out = os.path.join(work, name.replace(" ", "_") + "-out")
        _, err = run_ok([isokit, "extract", image, "-C", out, "-q"])
        expect(f"{name}: extract standard error", err, expected)
        _, err = run_ok([isokit, "check", image])
        expect(f"{name}: check standard error", err, "")
        print(f"{name}: {'noted' if noted else 'nothing said'}")


class Iso:
    """An image's bytes, and where its descriptors, records and path tables lie, read here."""

    def __init__(self, path):
        with open(path, "rb") as handle:
            self.bytes = bytearray(handle.read())

    def le32(self, offset):
        return struct.unpack_from("<I", self.bytes, offset)[0]

    def descriptor(self, joliet):
        for sector in range(16, 32):
            at = sector * 2048
            if self.bytes[at + 1:at + 6] == b"CD001" and self.bytes[at] == (2 if joliet else 1):
                if not joliet or self.bytes[at + 88:at + 90] == b"%/":
                    return at
        raise AssertionError("no such volume descriptor")

    def root_extent(self, joliet):
        return self.le32(self.descriptor(joliet) + 156 + 2)

    def record(self, joliet, path):
        """The offset of the directory record at path (a list of names)."""
        at = self.descriptor(joliet) + 156
        for name in path:
            want = name.encode("utf-16-be") if joliet else name.encode()
            start, length = self.le32(at + 2) * 2048, self.le32(at + 10)
            found, offset = None, start
            while offset < start + length and found is None:
                size = self.bytes[offset]
                if size == 0:
                    offset = (offset // 2048 + 1) * 2048
                    continue
                ident = bytes(self.bytes[offset + 33:offset + 33 + self.bytes[offset + 32]])
                if ident in (want, want + (";1".encode("utf-16-be") if joliet else b";1")):
                    found = offset
                offset += size
            if found is None:
                raise AssertionError(f"no record {name}")
            at = found
        return at

    def store_extent(self, record, sector):
        struct.pack_into("<I", self.bytes, record + 2, sector)
        struct.pack_into(">I", self.bytes, record + 6, sector)

    def path_tables(self, joliet):
        """(offset, size) of the type-L and the type-M path table."""
        d = self.descriptor(joliet)
        size = self.le32(d + 132)
        return [(self.le32(d + 140) * 2048, size), (struct.unpack_from(">I", self.bytes, d + 148)[0] * 2048, size)]

    def write(self, path):
        with open(path, "wb") as handle:
            handle.write(self.bytes)


def peers_damaged(isokit, work):
    need("genisoimage", "xorriso")
    src = os.path.join(work, "src")
    for relative, text in [("a/one.txt", "one\n"), ("a/b/c/deep.txt", "deep\n"), ("top.txt", "top\n"), ("z/zed.txt", "zed\n")]:
        os.makedirs(os.path.dirname(os.path.join(src, relative)), exist_ok=True)
        with open(os.path.join(src, relative), "w") as handle:
            handle.write(text)
    noise = random.Random(14)

    def zero_tables(iso):
        for joliet in (False, True):
            for offset, size in iso.path_tables(joliet):
                iso.bytes[offset:offset + size] = bytes(size)

    def noisy_tables(iso):
        for joliet in (False, True):
            for offset, size in iso.path_tables(joliet):
                iso.bytes[offset:offset + size] = bytes(noise.randrange(256) for _ in range(size))

    def loop_to_root(iso):
        iso.store_extent(iso.record(True, ["a", "b"]), iso.root_extent(True))

    def zero_first_sector(iso):
        sector = iso.le32(iso.record(True, ["a"]) + 2)
        iso.bytes[sector * 2048:(sector + 1) * 2048] = bytes(2048)

    tables = [f"/ ({tree} tree): the type-{kind} path table is damaged: " for tree in ("ISO 9660", "Joliet") for kind in "LM"]
    damages = {
        # Every reader that goes by path tables fails on these.
        "both path tables of both trees zeroed": (zero_tables, tables),
        "both path tables of both trees overwritten with random bytes": (noisy_tables, tables),
        # bsdtar: "Directory structure contains loop"; the walk passes the second visit by.
        "a/b pointing back at the root": (loop_to_root, [
            "a/b (Joliet tree): the directory's extent (sector {root}) is that of the root, a directory above it: the tree loops here",
            "A/B (ISO 9660 tree): the directory, with the 1 file below it, is missing from the Joliet tree"]),
        # a/one.txt is gone and a/b/c/deep.txt moves up a level in the Joliet tree, while the ISO
        # 9660 tree still holds everything.
        "the first sector of the Joliet directory a zeroed": (zero_first_sector, [
            "a (Joliet tree): the directory does not begin with its own record ('.')",
            "a/b (Joliet tree): a directory that the tree does not hold is listed in both path tables",
            "A/ONE.TXT (ISO 9660 tree): the file (sector ",
            "A/B (ISO 9660 tree): the directory, with the 1 file below it, is missing from the Joliet tree"]),
    }
    makers = {
        "genisoimage -J": ["genisoimage", "-quiet", "-J", "-o"],
        "xorriso -J": ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-o"],
    }
    for maker, command in makers.items():
        good = os.path.join(work, maker.replace(" ", "_") + ".iso")
        run_ok(command + [good, src])
        run_ok([isokit, "check", good])
        for name, (damage, expected) in damages.items():
            iso = Iso(good)
            root = iso.root_extent(True)
            damage(iso)
            bad = os.path.join(work, "bad.iso")
            iso.write(bad)
            code, out, err = run([isokit, "check", bad])
            what = f"{maker}, {name}"
            expect(f"{what}: exit code", code, 1)
            expect(f"{what}: standard error", err, "")
            lines = out.splitlines()
            expect(f"{what}: summary", lines[-1].startswith(f"{bad}: {len(expected)} problem"), True)
            for line, start in zip(lines, expected, strict=False):
                if not line.startswith(start.format(root=root)):
                    raise AssertionError(f"{what}: got line {line!r}, expected one starting {start.format(root=root)!r}\n{out}")
            # bsdtar reads the Joliet tree of genisoimage's image (of xorriso's, the ISO 9660 one).
            if damage is loop_to_root and maker.startswith("genisoimage") and shutil.which("bsdtar"):
                code, _, err = run(["bsdtar", "-tf", bad])
                expect(f"{what}: bsdtar sees the loop", "loop" in err, True)
            print(f"{what}: {len(expected)} problems found")


def empty_image(isokit, work):
    need("genisoimage")
    empty = os.path.join(work, "emptydir")
    os.makedirs(empty)
    makers = {
        "genisoimage -J": ["genisoimage", "-quiet", "-J", "-o"],
        "genisoimage": ["genisoimage", "-quiet", "-o"],
    }
    for maker, command in makers.items():
        image = os.path.join(work, maker.replace(" ", "_") + ".iso")
        run_ok(command + [image, empty])
        for options in ([], ["--iso-names"]):
            what = " ".join([maker] + options)
            expect(f"{what}: ls", run_ok([isokit, "ls", "-R"] + options + [image]), ("", ""))
            expect(f"{what}: ls --json", run_ok([isokit, "ls", "--json"] + options + [image]), ("[]\n", ""))
            expect(f"{what}: du", run_ok([isokit, "du"] + options + [image]), ("0 files, 0 directories, 0 bytes (0 B)\n", ""))
            expect(f"{what}: check", run_ok([isokit, "check"] + options + [image]),
                   (f"{image}: clean (0 files, 0 directories, 0 bytes read)\n", ""))
            info = json.loads(run_ok([isokit, "info", "--json"] + options + [image])[0])
            expect(f"{what}: info totals", (info["files"], info["directories"], info["bytes"]), (0, 0, 0))
            expect(f"{what}: info names", info["names"], "joliet" if "-J" in maker and not options else "iso9660")
            expect(f"{what}: info volume", info["volumeBytes"] > 0, True)
            dest = os.path.join(work, "out")
            expect(f"{what}: extract", run_ok([isokit, "extract"] + options + [image, "-C", dest, "-q"]), ("", ""))
            expect(f"{what}: extract creates nothing", os.path.exists(dest), False)
            code, _, err = run([isokit, "cat"] + options + [image, "x"])
            expect(f"{what}: cat of a file it does not hold", (code, err), (1, "isokit: no such file 'x' in the image\n"))
        print(f"{maker}: an empty image opens")
    # A file that is no image at all is still refused.
    text = os.path.join(work, "text.iso")
    with open(text, "wb") as handle:
        handle.write(bytes(40 * 2048))
    code, out, err = run([isokit, "ls", text])
    expect("no image: ls", (code, out), (1, ""))
    if "not an image" not in err:
        raise AssertionError(f"no image: ls said {err!r}")


CASES = {"peers-check-clean": peers_check_clean, "rock-ridge-notice": rock_ridge_notice, "peers-damaged": peers_damaged,
         "empty-image": empty_image}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, "isokit-check"))
