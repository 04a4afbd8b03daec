#!/usr/bin/python3
"""check_test.py -- `isokit check`, `info` and the Rock Ridge notice on images made by other tools.

    check_test.py --isokit PATH CASE

Cases:
  peers-check-clean  images by isokit, genisoimage (Joliet, ISO 9660 only) and xorriso (Joliet)
                     of the interoperability tree: `check` finds nothing, `info` agrees with `du`
  rock-ridge-notice  images with Rock Ridge and without Joliet (genisoimage -R, xorriso -R): `ls`
                     and `extract` say once that Rock Ridge is not read; with Joliet, or without
                     Rock Ridge, nothing is said

Exit status 77 means a peer is not installed (ctest reports the case as skipped).
"""
import json
import os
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


CASES = {"peers-check-clean": peers_check_clean, "rock-ridge-notice": rock_ridge_notice}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, "isokit-check"))
