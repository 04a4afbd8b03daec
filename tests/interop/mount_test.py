#!/usr/bin/python3
"""mount_test.py -- `isokit mount` and `isokit umount`, from outside, through the kernel.

    mount_test.py --isokit PATH [--source-dir DIR] CASE

Cases:
  trees            images of one tree by isokit, genisoimage and xorriso (nested directories, long
                   and non-ASCII Joliet names, an empty file and directory, a 3 MB file) mounted
                   and compared with the source by `diff -r`, dates, modes, links and sizes
  iso-names        --iso-names shows the ISO 9660 tree that `isokit ls` shows of the same image
                   without its Joliet tree
  reads            reads at the edges (0, 2047, 2048, the last byte, past the end, 1 MiB spans)
                   from several threads at once
  writes           every operation that would change something fails with EROFS; the image is
                   unchanged
  unmount          -f ends cleanly on SIGTERM and on SIGINT, a killed server's mount goes with it;
                   isokit umount, and its refusals
  refusals         the messages for a missing, non-directory, non-empty or mounted DIR, for no
                   image, for a missing /dev/fuse and for a user who may not mount; no mount is
                   left behind by any of them
  names            names that cannot be file names here are shown changed and reported once;
                   duplicates are shown once and reported
  hostile          a directory that points back at its ancestor, a file past the image's end and a
                   name that is no valid UTF-16: served without a hang, EIO where unsound
  changed          the image truncated, and replaced, while it is mounted: reads fail with EIO
  readme           the README's mount example, run as it stands

Every mount a case makes is unmounted at its end, whatever happened. Without /dev/fuse or
fusermount3 the cases are skipped (exit 77), as they are where a peer they need is missing.
"""
import argparse
import concurrent.futures
import errno
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tree  # noqa: E402
from harness import SKIP, Skip, need, run_case  # noqa: E402

SECTOR = 2048
BIG_SIZE = 3 * 1000 * 1000 + 17  # the 3 MB file: many chunks and a short last sector


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)
    return done.returncode, done.stdout, done.stderr


def run_ok(command, **kwargs):
    code, out, err = run(command, **kwargs)
    if code != 0:
        raise AssertionError(f"{' '.join(command)} exited {code}\n{out}\n{err}")
    return out, err


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def check_equal(what, got, expected):
    if got != expected:
        raise AssertionError(f"{what}: got {got!r}, expected {expected!r}")


def mounted_at(path):
    """The file system type mounted at path, from /proc/self/mountinfo, or None."""
    path = os.path.realpath(path)
    found = None
    with open("/proc/self/mountinfo") as info:
        for line in info:
            fields = line.split()
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])
            if point == path:
                found = fields[fields.index("-") + 1]
    return found


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"{what} after {seconds} s")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Mounts:
    """Mounts made by a case, each unmounted at the end whatever happens."""

    def __init__(self, isokit):
        self.isokit = isokit
        self.points = []
        self.servers = []

    def mount(self, image, point, *options, expect_ok=True):
        os.makedirs(point, exist_ok=True)
        self.points.append(point)
        code, out, err = run([self.isokit, "mount", *options, image, point], timeout=60)
        if expect_ok and code != 0:
            raise AssertionError(f"isokit mount {image} {point} exited {code}:\n{err}")
        if expect_ok:
            check_equal(f"the mount at {point}", mounted_at(point), "fuse.isokit")
        return code, out, err

    def foreground(self, image, point, *options):
        os.makedirs(point, exist_ok=True)
        self.points.append(point)
        errors = open(os.path.join(os.path.dirname(point), os.path.basename(point) + ".stderr"), "w+")
        server = subprocess.Popen([self.isokit, "mount", "-f", *options, image, point], stdout=subprocess.DEVNULL,
                                  stderr=errors, stdin=subprocess.DEVNULL)
        self.servers.append(server)
        wait_for(lambda: mounted_at(point) == "fuse.isokit" or server.poll() is not None, 30, f"no mount at {point}")
        check(server.poll() is None, f"isokit mount -f ended with {server.returncode}")
        # The mount is there once the server has answered the kernel's first request.
        os.listdir(point)
        return server, errors

    def unmount(self, point):
        run_ok([self.isokit, "umount", point], timeout=60)
        check_equal(f"the mount at {point} after isokit umount", mounted_at(point), None)

    def close(self):
        for point in reversed(self.points):
            if mounted_at(point) == "fuse.isokit":
                if run([self.isokit, "umount", point], timeout=60)[0] != 0:
                    run(["fusermount3", "-u", "-z", point], timeout=60)
        for server in self.servers:
            if server.poll() is None:
                server.terminate()
                try:
                    server.wait(10)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()


# ---- Images and patches -------------------------------------------------------------------------

def descriptors(image):
    """(type, sector bytes offset) of each volume descriptor up to the terminator."""
    found = []
    with open(image, "rb") as handle:
        for sector in range(16, 116):
            handle.seek(sector * SECTOR)
            block = handle.read(SECTOR)
            if len(block) < SECTOR or block[1:6] != b"CD001":
                break
            found.append((block[0], sector * SECTOR, block))
            if block[0] == 255:
                break
    return found


def tree_roots(image):
    """{'iso': (extent, size), 'joliet': (extent, size)} from the descriptors."""
    roots = {}
    for kind, _, block in descriptors(image):
        if kind in (1, 2):
            extent, size = struct.unpack_from("<I", block, 156 + 2)[0], struct.unpack_from("<I", block, 156 + 10)[0]
            roots.setdefault("iso" if kind == 1 else "joliet", (extent, size))
    return roots


def records(data, extent, size):
    """(offset in data, name bytes, extent, size, flags) of each record of the directory."""
    out = []
    end = extent * SECTOR + size
    at = extent * SECTOR
    while at < end:
        length = data[at]
        if length == 0:
            at = (at // SECTOR + 1) * SECTOR
            continue
        name_length = data[at + 32]
        name = bytes(data[at + 33:at + 33 + name_length])
        out.append((at, name, struct.unpack_from("<I", data, at + 2)[0], struct.unpack_from("<I", data, at + 10)[0], data[at + 25]))
        at += length
    return out


def joliet_name(text):
    return text.encode("utf-16-be")


def find_record(data, root, path, joliet):
    """The record of path (a list of names as the tree records them) below root."""
    extent, size = root
    found = None
    for name in path:
        wanted = joliet_name(name) if joliet else name.encode()
        found = next((r for r in records(data, extent, size) if r[1] == wanted or r[1].split(b";")[0] == wanted), None)
        if found is None:
            raise AssertionError(f"no record {name!r} in the image")
        extent, size = found[2], found[3]
    return found


def set_extent(data, record_offset, extent):
    struct.pack_into("<I", data, record_offset + 2, extent)
    struct.pack_into(">I", data, record_offset + 6, extent)


def patch_all(data, old, new):
    check(len(old) == len(new), "a patch keeps the length")
    count = data.count(old)
    check(count > 0, f"{old!r} is not in the image")
    data[:] = data.replace(old, new)
    return count


def write_tree(root, files, dirs=()):
    for relative, contents in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(contents)
    for relative in dirs:
        os.makedirs(os.path.join(root, relative), exist_ok=True)
    for directory, _, names in os.walk(root, topdown=False):
        for name in names:
            os.utime(os.path.join(directory, name), (make_tree.TREE_TIME, make_tree.TREE_TIME))
        os.utime(directory, (make_tree.TREE_TIME, make_tree.TREE_TIME))


class Case:
    def __init__(self, isokit, work, source_dir):
        self.isokit = isokit
        self.work = work
        self.source_dir = source_dir
        self.mounts = Mounts(isokit)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def source_tree(self):
        src = self.path("src")
        if not os.path.exists(src):
            make_tree.make_tree(src, deep_levels=12, many_files=60)
            write_tree(src, {"big/three megabytes.bin": make_tree.contents("big", BIG_SIZE)})
        return src

    def build(self, src, name, *options):
        image = self.path(name)
        run_ok([self.isokit, "build", "-q", src, "-o", image, *options])
        return image

    # ---- trees ---------------------------------------------------------------------------------

    def compare_tree(self, what, src, point):
        code, out, err = run(["diff", "-r", "--no-dereference", src, point])
        check(code == 0, f"{what}: diff -r differs:\n{out[:2000]}\n{err}")
        expected_times = make_tree.modification_times(src)
        check_equal(f"{what}: modification times", make_tree.modification_times(point), expected_times)
        uid, gid = os.getuid(), os.getgid()
        for directory, subdirs, names in os.walk(point):
            st = os.lstat(directory)
            check_equal(f"{what}: mode of {directory}", oct(st.st_mode), oct(0o40555))
            check_equal(f"{what}: links of {directory}", st.st_nlink, 2 + len(subdirs))
            check_equal(f"{what}: owner of {directory}", (st.st_uid, st.st_gid), (uid, gid))
            for name in names:
                st = os.lstat(os.path.join(directory, name))
                check_equal(f"{what}: mode of {name}", oct(st.st_mode), oct(0o100444))
                check_equal(f"{what}: links of {name}", st.st_nlink, 1)
                check_equal(f"{what}: blocks of {name}", st.st_blocks, (st.st_size + SECTOR - 1) // SECTOR * 4)
        inodes = {}
        for directory, subdirs, names in os.walk(point):
            for name in subdirs + names:
                full = os.path.join(directory, name)
                inodes.setdefault(os.lstat(full).st_ino, []).append(full)
        shared = [paths for paths in inodes.values() if len(paths) > 1]
        check(not shared, f"{what}: entries share inode numbers: {shared[:3]}")

    def case_trees(self):
        need("genisoimage", "xorriso")
        src = self.source_tree()
        images = {
            "isokit": self.build(src, "isokit.iso"),
            "genisoimage": self.path("genisoimage.iso"),
            "xorriso": self.path("xorriso.iso"),
        }
        run_ok(["genisoimage", "-quiet", "-J", "-joliet-long", "-D", "-o", images["genisoimage"], src])
        run_ok(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-o", images["xorriso"], src])
        for maker, image in images.items():
            point = self.path(f"mnt-{maker}")
            _, _, err = self.mounts.mount(image, point)
            check_equal(f"{maker}: what the mount said", err, "")
            self.compare_tree(f"{maker} image", src, point)
            # Inode numbers stay what they were for the mount's life.
            first = {name: os.lstat(os.path.join(point, name)).st_ino for name in os.listdir(point)}
            check_equal(f"{maker}: inode numbers looked up again", {n: os.lstat(os.path.join(point, n)).st_ino for n in first}, first)
            st = os.statvfs(point)
            check_equal(f"{maker}: statfs block size", (st.f_bsize, st.f_frsize), (SECTOR, SECTOR))
            check_equal(f"{maker}: statfs free blocks", (st.f_bfree, st.f_bavail), (0, 0))
            check_equal(f"{maker}: statfs size", st.f_blocks * SECTOR, self.declared_bytes(image))
            check(st.f_flag & os.ST_RDONLY, f"{maker}: statfs says read-write")
            self.mounts.unmount(point)
        # An image of an empty directory, which the library does not open: an empty root.
        os.makedirs(self.path("nothing"))
        run_ok(["genisoimage", "-quiet", "-J", "-o", self.path("nothing.iso"), self.path("nothing")])
        point = self.path("mnt-nothing")
        self.mounts.mount(self.path("nothing.iso"), point)
        check_equal("the empty image's root", os.listdir(point), [])
        self.mounts.unmount(point)
        print("ok: three producers' images mount as their source tree, and an empty image as an empty root")

    def declared_bytes(self, image):
        block = next(b for kind, _, b in descriptors(image) if kind == 1)
        return struct.unpack_from("<I", block, 80)[0] * SECTOR

    # ---- iso-names -------------------------------------------------------------------------------

    def case_iso_names(self):
        src = self.path("small")
        write_tree(src, {"Read Me.txt": b"read me\n", "sub dir/inner.data": b"inner\n", "sub dir/README": b"r"})
        joliet = self.build(src, "joliet.iso")
        plain = self.build(src, "plain.iso", "--no-joliet")
        listed, _ = run_ok([self.isokit, "ls", "-R", plain])
        expected = sorted(line.rstrip("/") for line in listed.splitlines())
        point = self.path("mnt")
        self.mounts.mount(joliet, point, "--iso-names")
        got = sorted(os.path.relpath(os.path.join(d, n), point) for d, dirs, names in os.walk(point) for n in dirs + names)
        check_equal("--iso-names: the tree", got, expected)
        inner = next(path for path in expected if path.startswith("SUB_DIR/INNER"))
        with open(os.path.join(point, inner), "rb") as handle:
            check_equal("--iso-names: a file's bytes", handle.read(), b"inner\n")
        self.mounts.unmount(point)
        self.mounts.mount(joliet, point)
        check_equal("without --iso-names: the Joliet names", sorted(os.listdir(point)), ["Read Me.txt", "sub dir"])
        self.mounts.unmount(point)
        print("ok: --iso-names shows the ISO 9660 tree")

    # ---- reads -----------------------------------------------------------------------------------

    def case_reads(self):
        src = self.source_tree()
        image = self.build(src, "isokit.iso")
        point = self.path("mnt")
        self.mounts.mount(image, point)
        files = ["big/three megabytes.bin"] + [f"sizes/file of {n} bytes.bin" for n in make_tree.SIZES]
        expected = {}
        for relative in files:
            with open(os.path.join(src, relative), "rb") as handle:
                expected[relative] = handle.read()
        probes = []
        for relative, data in expected.items():
            size = len(data)
            for offset in sorted({0, 2047, 2048, max(size - 1, 0), size, size + 1, size + 5000, size // 2}):
                for length in (1, 2, 4096, 1 << 20):
                    probes.append((relative, offset, length))

        def probe(item):
            relative, offset, length = item
            fd = os.open(os.path.join(point, relative), os.O_RDONLY)
            try:
                got = os.pread(fd, length, offset)
            finally:
                os.close(fd)
            want = expected[relative][offset:offset + length]
            return item, got == want, len(got), len(want)

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            # Three passes: the first while the mount learns where the files lie, then from the
            # kernel's pages and again.
            for _ in range(3):
                for item, same, got, want in pool.map(probe, probes):
                    check(same, f"pread{item}: {got} bytes, expected {want}, or other bytes")
        # Whole files in big reads, many at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            sums = list(pool.map(lambda r: (r, sha256(os.path.join(point, r))), files * 4))
        for relative, digest in sums:
            check_equal(f"{relative}: checksum through the mount", digest, hashlib.sha256(expected[relative]).hexdigest())
        self.mounts.unmount(point)
        self.reads_handed_ahead()
        print(f"ok: {len(probes) * 3} reads at the edges from 8 threads, and whole files")

    def reads_handed_ahead(self):
        """The bytes the mount hands to the kernel before they are asked for: a file read front to
        back in small reads (stretches of it ahead of the reader, across several stretches), and
        the small files of directories listed by a process that reads files (with the listing),
        read in an order other than the listing's."""
        src = self.path("ahead")
        files = {"long.bin": make_tree.contents("long", 9 * (1 << 20) + 123)}
        for d in range(3):
            for f in range(30):
                files[f"dir {d}/file {f}.txt"] = make_tree.contents(f"{d}/{f}", 100 + 997 * f)
        write_tree(src, files)
        image = self.build(src, "ahead.iso")
        point = self.path("mnt-ahead")
        for reader in ("front to back", "listed"):
            self.mounts.mount(image, point)
            if reader == "front to back":
                with open(os.path.join(point, "long.bin"), "rb", buffering=0) as handle:
                    got = b"".join(iter(lambda: handle.read(10240), b""))
                check(got == files["long.bin"], f"long.bin read front to back: {len(got)} bytes, or other bytes")
            else:
                with open(os.path.join(point, "dir 0", "file 0.txt"), "rb") as handle:
                    handle.read()
                for d in range(3):
                    names = sorted(os.listdir(os.path.join(point, f"dir {d}")), reverse=True)
                    check_equal(f"dir {d} listed", len(names), 30)
                    for name in names:
                        with open(os.path.join(point, f"dir {d}", name), "rb") as handle:
                            check(handle.read() == files[f"dir {d}/{name}"], f"dir {d}/{name}: other bytes")
            self.mounts.unmount(point)

    # ---- writes ----------------------------------------------------------------------------------

    def case_writes(self):
        src = self.path("small")
        write_tree(src, {"a.txt": b"a\n", "dir/b.txt": b"b\n"}, dirs=["empty"])
        image = self.build(src, "w.iso")
        before = sha256(image)
        point = self.path("mnt")
        self.mounts.mount(image, point)
        p = lambda *names: os.path.join(point, *names)  # noqa: E731
        attempts = [
            ("open for writing", lambda: os.open(p("a.txt"), os.O_WRONLY)),
            ("open for appending", lambda: os.open(p("a.txt"), os.O_RDWR | os.O_APPEND)),
            ("create", lambda: os.open(p("new.txt"), os.O_WRONLY | os.O_CREAT, 0o644)),
            ("truncate", lambda: os.truncate(p("a.txt"), 0)),
            ("unlink", lambda: os.unlink(p("a.txt"))),
            ("mkdir", lambda: os.mkdir(p("newdir"))),
            ("rmdir", lambda: os.rmdir(p("empty"))),
            ("rename", lambda: os.rename(p("a.txt"), p("c.txt"))),
            ("rename a directory", lambda: os.rename(p("dir"), p("empty", "dir"))),
            ("chmod", lambda: os.chmod(p("a.txt"), 0o777)),
            ("chown", lambda: os.chown(p("a.txt"), 1, 1)),
            ("utime", lambda: os.utime(p("a.txt"), (0, 0))),
            ("symlink", lambda: os.symlink("a.txt", p("link"))),
            ("link", lambda: os.link(p("a.txt"), p("hard"))),
            ("mknod", lambda: os.mkfifo(p("fifo"))),
            ("setxattr", lambda: os.setxattr(p("a.txt"), "user.test", b"x")),
            ("removexattr", lambda: os.removexattr(p("a.txt"), "user.test")),
        ]
        for what, attempt in attempts:
            try:
                result = attempt()
            except OSError as error:
                check_equal(f"{what}: errno", errno.errorcode.get(error.errno), "EROFS")
            else:
                if isinstance(result, int):
                    os.close(result)
                raise AssertionError(f"{what} succeeded on the read-only mount")
        with open(p("a.txt"), "rb") as handle:
            check_equal("a.txt after the attempts", handle.read(), b"a\n")
        self.mounts.unmount(point)
        check_equal("the image's checksum after the attempts", sha256(image), before)
        print(f"ok: {len(attempts)} kinds of writes fail with EROFS and the image is unchanged")

    # ---- unmount ---------------------------------------------------------------------------------

    def case_unmount(self):
        src = self.path("small")
        write_tree(src, {"a.txt": b"a\n"})
        image = self.build(src, "u.iso")
        for sig in (signal.SIGTERM, signal.SIGINT):
            point = self.path(f"mnt-{sig.name}")
            server, errors = self.mounts.foreground(image, point)
            check_equal(f"-f, {sig.name}: a.txt", open(os.path.join(point, "a.txt"), "rb").read(), b"a\n")
            server.send_signal(sig)
            check_equal(f"-f, {sig.name}: exit status", server.wait(30), 0)
            check_equal(f"-f, {sig.name}: the mount after it", mounted_at(point), None)
            errors.seek(0)
            check_equal(f"-f, {sig.name}: what it said", errors.read(), "")
        # A server killed outright leaves no dead mount ("Transport endpoint is not connected")
        # behind: what stays beside it unmounts.
        point = self.path("mnt-SIGKILL")
        server, _ = self.mounts.foreground(image, point)
        server.kill()
        server.wait(30)
        wait_for(lambda: mounted_at(point) is None, 10, "the mount of a killed server is still there")
        check_equal("the point of a killed server", os.listdir(point), [])
        point = self.path("mnt-umount")
        self.mounts.mount(image, point)
        self.mounts.unmount(point)
        os.rmdir(point)
        # fusermount3 -u unmounts as well.
        self.mounts.mount(image, point)
        run_ok(["fusermount3", "-u", point])
        check_equal("the mount after fusermount3 -u", mounted_at(point), None)
        # A directory with nothing mounted, and a mount isokit did not make, are left alone.
        code, _, err = run([self.isokit, "umount", point])
        check_equal("isokit umount of a plain directory", (code, err.strip()),
                    (1, f"isokit: cannot unmount '{point}': nothing is mounted there"))
        code, _, err = run([self.isokit, "umount", "/proc"])
        check(code == 1 and "not one that isokit made; left alone" in err, f"isokit umount /proc: {code} {err}")
        check_equal("/proc after the refusal", mounted_at("/proc"), "proc")
        print("ok: SIGTERM and SIGINT unmount a -f mount, a killed server leaves no mount, isokit umount and fusermount3 -u unmount, others are left alone")

    # ---- refusals --------------------------------------------------------------------------------

    def case_refusals(self):
        src = self.path("small")
        write_tree(src, {"a.txt": b"a\n"})
        image = self.build(src, "r.iso")
        empty = self.path("empty")
        os.makedirs(empty)
        full = self.path("full")
        os.makedirs(full)
        open(os.path.join(full, "x"), "w").close()
        plain_file = self.path("plain.txt")
        open(plain_file, "w").close()
        not_image = self.path("not-an-image.iso")
        with open(not_image, "wb") as handle:
            handle.write(b"\0" * 40 * SECTOR)
        missing = self.path("missing")
        cases = [
            ("a missing directory", [image, missing], f"cannot mount on '{missing}': there is no such directory (create it first: "
                                                      f"mkdir '{missing}')"),
            ("a file for DIR", [image, plain_file], f"cannot mount on '{plain_file}': it is not a directory"),
            ("a directory that is not empty", [image, full], f"cannot mount on '{full}': it is not empty"),
            ("a missing image", [self.path("nope.iso"), empty], f"cannot open '{self.path('nope.iso')}': No such file or directory"),
            ("a directory for IMAGE", [self.path(), empty], "it is a directory"),
            ("no image", [not_image, empty], f"'{not_image}' is not an image isokit can read"),
            ("a read-write option", ["-o", "rw", image, empty], "the option 'rw' cannot be given"),
        ]
        for what, arguments, message in cases:
            code, out, err = run([self.isokit, "mount", *arguments], timeout=60)
            check_equal(f"{what}: exit status", code, 1)
            check(message in err and err.startswith("isokit: "), f"{what}: said {err!r}, expected {message!r}")
            check_equal(f"{what}: a mount left behind", mounted_at(empty), None)
        # Mounted already.
        self.mounts.mount(image, empty)
        code, _, err = run([self.isokit, "mount", image, empty])
        check(code == 1 and "is mounted there already (isokit umount" in err, f"mounting twice: {code} {err!r}")
        self.mounts.unmount(empty)
        self.refusal_without_fuse_device(image, empty)
        self.refusal_for_user(image)
        print("ok: each refusal says why and leaves no mount")

    def refusal_without_fuse_device(self, image, point):
        # In a mount namespace of its own, with an empty /dev: /dev/fuse is missing there only.
        if shutil.which("unshare") is None or os.geteuid() != 0:
            print("note: no unshare, or not root: the missing /dev/fuse is not tried")
            return
        script = f'mount -t tmpfs none /dev && exec "$0" mount "$1" "$2"'
        code, _, err = run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, self.isokit, image, point])
        if code != 0 and "mount" in err and "isokit" not in err:
            print(f"note: cannot make a mount namespace here ({err.strip()}): the missing /dev/fuse is not tried")
            return
        check_equal("without /dev/fuse: exit status", code, 1)
        check("there is no /dev/fuse (load the kernel's fuse module" in err, f"without /dev/fuse: said {err!r}")
        check_equal("without /dev/fuse: a mount left behind", mounted_at(point), None)

    def refusal_for_user(self, image):
        # A user who may not write to DIR may not mount on it without root.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            print("note: not root, or no setpriv: the refusal for another user is not tried")
            return
        point = self.path("rootonly")
        os.makedirs(point)
        os.chmod(point, 0o755)
        for path in (self.work, image):
            os.chmod(path, os.stat(path).st_mode | 0o005)
        # The build may lie below a directory the other user cannot enter (a clone under /root or a
        # 0700 directory): that user runs a copy of the tool and its library from the work directory.
        tool = self.path("bin")
        os.makedirs(tool)
        shutil.copy2(self.isokit, os.path.join(tool, "isokit"))
        library = os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(self.isokit)), "libisokit.so.1"))
        shutil.copy2(library, os.path.join(tool, "libisokit.so.1"))
        os.chmod(tool, 0o755)
        code, _, err = run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                            "LD_LIBRARY_PATH=" + tool, os.path.join(tool, "isokit"), "mount", image, point])
        check_equal("another user: exit status", code, 1)
        check("cannot mount on '" + point + "': not allowed: you cannot write to it" in err, f"another user: said {err!r}")
        check_equal("another user: a mount left behind", mounted_at(point), None)

    # ---- names -----------------------------------------------------------------------------------

    def case_names(self):
        src = self.path("small")
        long_name = "L" * 100 + ".txt"
        write_tree(src, {"slashXname.txt": b"slash\n", "dotdot": b"dots\n", "dup1.txt": b"first\n", "dup2.txt": b"second\n",
                         long_name: b"long\n", "plain.txt": b"plain\n", "sub/DOTX": b"in sub\n"})
        image = self.build(src, "n.iso")
        # The library's order of the root, for the place the cut name ends in.
        listed, _ = run_ok([self.isokit, "ls", "-0", image])
        long_position = listed.split("\0").index(long_name) + 1
        data = bytearray(open(image, "rb").read())
        patch_all(data, joliet_name("slashXname"), joliet_name("slash/name"))
        patch_all(data, joliet_name("dup2"), joliet_name("dup1"))
        # 104 UTF-16 units of a three-byte character: 312 bytes, more than a file name takes.
        patch_all(data, joliet_name("L" * 100), joliet_name("日" * 100))
        root = tree_roots(image)["joliet"]
        sub = find_record(data, root, ["sub"], joliet=True)
        dot = find_record(data, (sub[2], sub[3]), ["DOTX"], joliet=True)
        # The name "DOTX" becomes ".", one unit long (the record keeps its length).
        data[dot[0] + 32] = 2
        data[dot[0] + 33:dot[0] + 35] = joliet_name(".")
        patched = self.path("names.iso")
        open(patched, "wb").write(data)

        point = self.path("mnt")
        _, _, err = self.mounts.mount(patched, point)
        tail = f"~{long_position}"
        cut = "日" * ((255 - len(tail)) // 3) + tail
        expected_names = sorted(["slash\\x2fname.txt", "dotdot", "dup1.txt", cut + "", "plain.txt", "sub"])
        got = sorted(os.listdir(point))
        check(len(cut.encode()) <= 255, "the cut name fits")
        check_equal("names in the root", got, sorted(expected_names))
        check_equal("the slashed name's file", open(os.path.join(point, "slash\\x2fname.txt"), "rb").read(), b"slash\n")
        check_equal("the first of the duplicates", open(os.path.join(point, "dup1.txt"), "rb").read(), b"first\n")
        check_equal("the long name's file", open(os.path.join(point, cut), "rb").read(), b"long\n")
        check_equal("the file named '.'", sorted(os.listdir(os.path.join(point, "sub"))), ["\\x2e"])
        check_equal("its bytes", open(os.path.join(point, "sub", "\\x2e"), "rb").read(), b"in sub\n")
        lines = err.splitlines()
        for wanted in ("'slash/name.txt' cannot be a file name here; it is shown as 'slash\\x2fname.txt'",
                       f"cannot be a file name here; it is shown as '{cut}'",
                       "'sub/.' cannot be a file name here; it is shown as '\\x2e'",
                       "'dup1.txt' stands 2 times in the image's directory; only the first is shown"):
            matching = [line for line in lines if wanted in line]
            check_equal(f"lines saying {wanted!r}", len(matching), 1)
        check_equal("lines the mount wrote", len(lines), 4)
        self.mounts.unmount(point)
        print("ok: unusable names are shown changed, duplicates once, each reported once")

    # ---- hostile ---------------------------------------------------------------------------------

    def case_hostile(self):
        src = self.path("small")
        write_tree(src, {"a/b/inner.txt": b"inner\n", "a/b/loop/x.txt": b"x\n", "a/c.txt": b"c\n", "top.txt": b"top\n",
                         "zz/last.bin": make_tree.contents("last", 100000), "weird.txt": b"weird\n", "other.txt": b"other\n"})
        image = self.build(src, "h.iso")
        data = bytearray(open(image, "rb").read())
        for joliet, (tree, names) in ((False, ("iso", ["A", "B", "LOOP"])), (True, ("joliet", ["a", "b", "loop"]))):
            roots = tree_roots(image)
            loop = find_record(data, roots[tree], names, joliet)
            parent = find_record(data, roots[tree], names[:1], joliet)
            set_extent(data, loop[0], parent[2])  # a/b/loop is a/ again
            far = find_record(data, roots[tree], ["ZZ", "LAST.BIN"] if not joliet else ["zz", "last.bin"], joliet)
            set_extent(data, far[0], 0x7FFFFF00)  # far past the end
            # The first part of a file in several extents whose other parts never come: of kind other.
            other = find_record(data, roots[tree], ["OTHER.TXT"] if not joliet else ["other.txt"], joliet)
            data[other[0] + 25] |= 0x80
        # A lone high surrogate in a Joliet name.
        patch_all(data, joliet_name("weird"), b"\xd8\x00" + joliet_name("eird"))
        hostile = self.path("hostile.iso")
        open(hostile, "wb").write(data)
        point = self.path("mnt")
        _, _, err = self.mounts.mount(hostile, point)
        code, out, find_err = run(["find", point], timeout=60)
        found = sorted(os.path.relpath(line, point) for line in out.splitlines())
        for wanted in ("a/b/inner.txt", "a/c.txt", "top.txt", "zz/last.bin", "a/b/loop"):
            check(wanted in found, f"find does not show {wanted}: {found}")
        check(not any(path.startswith("a/b/loop/") for path in found), f"find went into the loop: {found}")
        check("a/b/loop" in find_err and "Input/output error" in find_err, f"find about the loop: {find_err!r}")
        check_equal("inner.txt", open(os.path.join(point, "a/b/inner.txt"), "rb").read(), b"inner\n")
        try:
            open(os.path.join(point, "zz/last.bin"), "rb").read()
            raise AssertionError("a file past the image's end was read")
        except OSError as error:
            check_equal("zz/last.bin: errno", errno.errorcode.get(error.errno), "EIO")
        check("other.txt" in os.listdir(point), "the entry of kind other is not listed")
        for what, look in (("open", lambda path: open(path, "rb").read()), ("stat", os.stat)):
            try:
                look(os.path.join(point, "other.txt"))
                raise AssertionError(f"{what} of an entry of kind other succeeded")
            except OSError as error:
                check_equal(f"{what} of other.txt: errno", errno.errorcode.get(error.errno), "EIO")
        weird = [name for name in os.listdir(point) if name.endswith("eird.txt")]
        check_equal("the name with a lone surrogate", len(weird), 1)
        check_equal("its bytes", open(os.path.join(point, weird[0]), "rb").read(), b"weird\n")
        check(mounted_at(point) == "fuse.isokit", "the mount died")
        self.mounts.unmount(point)

        # A truncated image: what lies inside is served, a file cut by the end gives EIO, and one
        # line says so.
        whole = self.build(src, "t.iso")
        last = find_record(bytearray(open(whole, "rb").read()), tree_roots(whole)["joliet"], ["zz", "last.bin"], True)
        with open(whole, "r+b") as handle:
            handle.truncate(last[2] * SECTOR + 50000)
        point = self.path("mnt-truncated")
        server, errors = self.mounts.foreground(whole, point)
        check_equal("top.txt of the truncated image", open(os.path.join(point, "top.txt"), "rb").read(), b"top\n")
        check_equal("a/c.txt of the truncated image", open(os.path.join(point, "a/c.txt"), "rb").read(), b"c\n")
        for _ in range(2):
            try:
                open(os.path.join(point, "zz/last.bin"), "rb").read()
                raise AssertionError("a file cut by the image's end was read whole")
            except OSError as error:
                check_equal("past the cut: errno", errno.errorcode.get(error.errno), "EIO")
        self.mounts.unmount(point)
        server.wait(30)
        errors.seek(0)
        lines = errors.read().splitlines()
        check(any("is shorter than its volume descriptor declares" in line for line in lines), f"truncated image: said {lines}")
        past = [line for line in lines if "zz/last.bin" in line]
        check(len(past) == 1 and "lie past the end of" in past[0], f"truncated image: lines about last.bin: {past}")
        print("ok: a loop, an extent past the end, a bad name and a cut image are served without a hang")

    # ---- changed ---------------------------------------------------------------------------------

    def case_changed(self):
        src = self.path("small")
        write_tree(src, {f"f{i}.bin": make_tree.contents(f"f{i}", 50000) for i in range(4)})
        other = self.path("other")
        write_tree(other, {f"f{i}.bin": make_tree.contents(f"other{i}", 50000) for i in range(4)})
        for how in ("truncated", "replaced"):
            image = self.build(src, f"{how}.iso")
            replacement = self.build(other, f"{how}-other.iso")
            point = self.path(f"mnt-{how}")
            server, errors = self.mounts.foreground(image, point)
            check_equal(f"{how}: f0 before", open(os.path.join(point, "f0.bin"), "rb").read(), make_tree.contents("f0", 50000))
            if how == "truncated":
                os.truncate(image, 20 * SECTOR)
            else:
                os.rename(replacement, image)
            time.sleep(0.3)
            for name in ("f0.bin", "f3.bin"):
                try:
                    data = open(os.path.join(point, name), "rb").read()
                    raise AssertionError(f"{how}: {name} read {len(data)} bytes after the change")
                except OSError as error:
                    check_equal(f"{how}: {name}: errno", errno.errorcode.get(error.errno), "EIO")
            check(server.poll() is None, f"{how}: the server ended")
            self.mounts.unmount(point)
            check_equal(f"{how}: server's exit status", server.wait(30), 0)
            errors.seek(0)
            said = errors.read()
            check_equal(f"{how}: lines about the change", len([line for line in said.splitlines() if "every read of the mount fails" in line]), 1)
        print("ok: an image truncated or replaced under the mount gives EIO")

    # ---- readme ----------------------------------------------------------------------------------

    def case_readme(self):
        readme = open(os.path.join(self.source_dir, "README.md"), encoding="utf-8").read()
        section = readme.find("### Mounting an image")
        check(section >= 0, "README.md has no section 'Mounting an image'")
        found = re.search(r"```sh\n(.*?)```", readme[section:], re.S)
        check(found is not None, "no sh block in the README's mount section")
        script = found.group(1)
        # The reader's image: the sample tree, built as the README's tool section does.
        run_ok([self.isokit, "build", "-q", os.path.join(self.source_dir, "examples", "sample"), "-o", self.path("sample.iso")])
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        os.symlink(self.isokit, os.path.join(bin_dir, "isokit"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], HOME=self.work)
        self.mounts.points.append(self.path("sample"))
        code, out, err = run(["bash", "-euo", "pipefail", "-c", script], cwd=self.work, env=env, timeout=120)
        check(code == 0, f"the README's mount example exited {code}:\n{script}\n{out}\n{err}")
        check("Read-only file system" in err, f"the README's write attempt did not fail as shown: {err!r}")
        check("hello.c" in out, f"the README's listing: {out!r}")
        check_equal("the README's mount after its last line", mounted_at(self.path("sample")), None)
        print("ok: the README's mount example runs as written")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--isokit", required=True)
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("case", choices=["trees", "iso-names", "reads", "writes", "unmount", "refusals", "names", "hostile", "changed",
                                         "readme"])
    args = parser.parse_args()
    if not os.path.exists("/dev/fuse"):
        print("skipped: there is no /dev/fuse here, so nothing can be mounted")
        return SKIP
    if shutil.which("fusermount3") is None:
        print("skipped: fusermount3 is not installed (the fuse3 package; make test installs it)")
        return SKIP
    source_dir = os.path.abspath(args.source_dir)

    def case(isokit, work):
        mount_case = Case(isokit, work, source_dir)
        try:
            getattr(mount_case, "case_" + args.case.replace("-", "_"))()
        finally:
            # Before the work directory goes, or is kept for a look.
            mount_case.mounts.close()

    return run_case(args.case, case, args.isokit, "isokit-mount")


if __name__ == "__main__":
    sys.exit(main())
