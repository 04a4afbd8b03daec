#!/usr/bin/python3
"""compare.py -- isokit beside the established ISO tools and the machine's own limits.

For each corpus (data, meta) and task (build, recursive listing, extraction) every command runs in
the same session, the commands of a task alternating round by round, with one warm-up round that
is not counted. Each run is timed on the wall clock; peak resident memory comes from
/usr/bin/time -f %M. Once a corpus's timed rounds are done, `strace -c -f` counts the system calls
of isokit's commands and of the limits, one run each, and the report gives them per file. The
report gives medians and the ratios that the goals are stated in.

With --scale, the scale corpora (10,000, 100,000 and 1,000,000 files, a flat directory of 200,000
files, 65,535 directories) are timed as well, with fewer runs, and the report gets a growth table:
time and peak memory per entry of every command at every size.
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

import mount_tasks

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024.0
SECTOR = 2048
# Put in front of every timed command: taskset -c CPUS when the run is pinned.
PIN = []
# The scale corpora in the order of the growth table (bench/make_corpus.py makes them).
SCALE_CORPORA = ("small", "meta", "million", "flat", "dirs")


class Command:
    """One command of a task. role: 'isokit', 'peer' or 'limit'."""

    def __init__(self, name, role, argv, out=None, dest=None, stdout=None, keep=False, count=False):
        self.name, self.role, self.argv = name, role, argv
        self.keep = keep        # the output outlives the task (the images and the tar later tasks read)
        self.out = out          # a file the command makes, removed before each run
        self.dest = dest        # a directory the command fills, made empty before each run
        self.stdout = stdout    # where standard output goes (a file keeps listings honest)
        self.count = count      # its system calls are counted (strace -c -f) after the timed runs
        self.times, self.peaks = [], []
        self.failure = None
        self.syscalls = None    # {system call: calls} of the counted run

    def prepare(self):
        if self.out and os.path.lexists(self.out):
            if os.path.isdir(self.out) and not os.path.islink(self.out):
                subprocess.run(["rm", "-rf", self.out], check=True)
            else:
                os.remove(self.out)
        if self.dest:
            if os.path.lexists(self.dest):
                subprocess.run(["rm", "-rf", self.dest], check=True)
            os.makedirs(self.dest)

    def log_name(self):
        return self.name.replace(" ", "_").replace("/", "_")

    def run(self, work, record):
        self.prepare()
        memfile = os.path.join(work, "peak.txt")
        os.makedirs(os.path.join(work, "logs"), exist_ok=True)
        errfile = os.path.join(work, "logs", self.log_name() + ".stderr")
        with open(self.stdout or os.devnull, "wb") as out, open(errfile, "wb") as err:
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memfile] + PIN + self.argv,
                                    stdout=out, stderr=err, stdin=subprocess.DEVNULL)
            took = time.perf_counter() - start
        if result.returncode != 0:
            self.failure = f"exit status {result.returncode} (stderr in {errfile})"
            return
        with open(memfile) as m:
            peak_kib = int(m.read().split()[-1])
        if record:
            self.times.append(took)
            self.peaks.append(peak_kib)

    def count_syscalls(self, work):
        """One more run under strace -c -f (threads and children counted too)."""
        self.prepare()
        table = os.path.join(work, "logs", self.log_name() + ".strace")
        with open(self.stdout or os.devnull, "wb") as out:
            result = subprocess.run(["strace", "-c", "-f", "-o", table, "--"] + self.argv, stdout=out,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        if result.returncode == 0:
            with open(table) as t:
                self.syscalls = parse_strace(t.read())

    def median(self):
        return statistics.median(self.times) if self.times else None

    def peak_mib(self):
        return max(self.peaks) / MIB if self.peaks else None


def parse_strace(text):
    """{system call: calls} from the summary strace -c writes: '% time seconds usecs/call calls
    [errors] syscall' rows between two rules, then a total row, which is left out (the sum of the
    rows is the total)."""
    calls = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or fields[-1] == "total" or not fields[0][:1].isdigit():
            continue
        try:
            calls[fields[-1]] = int(fields[3])
        except ValueError:
            continue
    return calls


class Task:
    def __init__(self, corpus, name, commands, limit):
        self.corpus, self.name, self.commands, self.limit = corpus, name, commands, limit

    def by_name(self, name):
        return next((c for c in self.commands if c.name == name), None)

    def fastest_peer(self):
        peers = [c for c in self.commands if c.role == "peer" and c.median() is not None]
        return min(peers, key=lambda c: c.median()) if peers else None


def dump_task(task):
    return {"corpus": task.corpus, "name": task.name, "limit": task.limit,
            "commands": [{"name": c.name, "role": c.role, "argv": c.argv, "times": c.times,
                          "peaks": c.peaks, "failure": c.failure, "syscalls": c.syscalls}
                         for c in task.commands]}


def load_task(saved):
    commands = []
    for c in saved["commands"]:
        command = Command(c["name"], c["role"], c["argv"])
        command.times, command.peaks, command.failure = c["times"], c["peaks"], c["failure"]
        command.syscalls = c.get("syscalls")
        commands.append(command)
    return Task(saved["corpus"], saved["name"], commands, saved["limit"])


def run_task(task, rounds, work, clean_each=False):
    """work: where the peak-memory file and the logs go, this run's own (BENCH_OUT): the corpora's
    directory may be shared by runs going on at once. clean_each: a command's output is removed
    after each of its runs (a million extracted files, three commands' worth, would not fit the
    tmpfs at once)."""
    print(f"compare: {task.corpus} {task.name}: {len(task.commands)} commands x {rounds} runs (+1 warm-up), "
          f"load {os.getloadavg()[0]:.1f}", flush=True)
    # What earlier tasks left to write back goes to disk now, not during a timed run.
    os.sync()
    start = time.perf_counter()
    for r in range(rounds + 1):
        print(f"compare:   round {r} of {rounds} ({time.perf_counter() - start:.0f} s)", flush=True)
        # Rotate the order every round so that no command always follows the same neighbour.
        order = task.commands[r % len(task.commands):] + task.commands[:r % len(task.commands)]
        for command in order:
            if command.failure is None:
                command.run(work, record=r > 0)
                if clean_each and not command.keep:
                    command.prepare()
    for command in task.commands:
        if command.failure:
            print(f"compare:   {command.name} FAILED: {command.failure}", flush=True)
        else:
            print(f"compare:   {command.name:<34} {command.median():8.3f} s  {command.peak_mib():8.1f} MiB",
                  flush=True)
    print(f"compare:   {task.corpus} {task.name} took {time.perf_counter() - start:.0f} s", flush=True)


def count_task(task, work):
    """The counted commands of a task under strace, once each, after its timed rounds."""
    for command in task.commands:
        if command.count and command.failure is None:
            command.count_syscalls(work)
            if command.syscalls:
                print(f"compare:   strace {command.name}: {sum(command.syscalls.values()):,} calls", flush=True)


def clean_task(task):
    for command in task.commands:
        if (command.dest or command.out) and not command.keep:
            command.prepare()
            if command.dest:
                os.rmdir(command.dest)


def find_cat(source, w):
    """The limit of a build of many small files: every file read into one output."""
    return Command("find -exec cat (limit)", "limit", ["find", source, "-type", "f", "-exec", "cat", "--", "{}", "+"],
                   out=w("cat.out"), stdout=w("cat.out"), count=True)


def isokit_extracts(isokit, image, w, features):
    """isokit's extraction with the default jobs and, where the tool has the option, with one writer."""
    commands = [Command("isokit extract", "isokit", [isokit, "extract", image, "-C", w("x-isokit")],
                        dest=w("x-isokit"), count=True)]
    if features.get("jobs"):
        commands.append(Command("isokit extract --jobs 1", "isokit",
                                [isokit, "extract", "--jobs", "1", image, "-C", w("x-isokit-1")],
                                dest=w("x-isokit-1"), count=True))
    return commands


def tar_x(tar, w):
    # Owner and mode as isokit leaves them (the user's, the umask's): a tar run as root would
    # otherwise spend two more system calls per file restoring them.
    return Command("tar -x (limit)", "limit",
                   ["tar", "-x", "--no-same-owner", "--no-same-permissions", "-f", tar, "-C", w("x-tar")],
                   dest=w("x-tar"), count=True)


def tasks_for(corpus, source, isokit, out, image, features):
    """The three tasks of one corpus. image: the image every reader reads (made by genisoimage).
    out: where images, copies and extracted trees go."""
    w = lambda *parts: os.path.join(out, corpus, *parts)
    os.makedirs(w(), exist_ok=True)
    tar = w("tree.tar")  # the tar -x limit reads what the build's tar -cf made
    # The machine's limit for a build: copying the data (cp -a) where the files are large; reading
    # every file into one output (find -exec cat) where they are many and small.
    build_limit = "find -exec cat (limit)" if corpus != "data" else "cp -a (limit)"
    build = Task(corpus, "build", [
        Command("isokit build", "isokit", [isokit, "build", source, "-o", w("isokit.iso")], out=w("isokit.iso"),
                keep=True, count=True),
        Command("genisoimage -J -joliet-long", "peer",
                ["genisoimage", "-quiet", "-J", "-joliet-long", "-o", image, source], out=image, keep=True),
        Command("xorriso -as mkisofs -J -joliet-long", "peer",
                ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-o", w("xorriso.iso"), source],
                out=w("xorriso.iso")),
        Command("cp -a (limit)", "limit", ["cp", "-a", source, w("cp-copy")], out=w("cp-copy"), count=True),
        find_cat(source, w),
        Command("tar -cf (limit)", "limit", ["tar", "-cf", tar, "-C", source, "."], out=tar, keep=True),
    ], limit=build_limit)
    listing = w("listing.txt")
    list_task = Task(corpus, "recursive listing", [
        Command("isokit ls -R", "isokit", [isokit, "ls", "-R", image], stdout=listing, count=True),
        Command("isokit du", "isokit", [isokit, "du", image], stdout=listing, count=True),
        Command("isoinfo -f -J", "peer", ["isoinfo", "-f", "-J", "-i", image], stdout=listing),
        Command("bsdtar -tf", "peer", ["bsdtar", "-tf", image], stdout=listing),
        Command("7zz l", "peer", ["7zz", "l", image], stdout=listing),
        Command("xorriso -find", "peer", ["xorriso", "-joliet", "on", "-indev", "stdio:" + image, "-find", "/"],
                stdout=listing),
        Command("find (limit)", "limit", ["find", source], stdout=listing),
    ], limit="find (limit)")
    extract = Task(corpus, "extraction", isokit_extracts(isokit, image, w, features) + [
        Command("bsdtar -xf", "peer", ["bsdtar", "-xf", image, "-C", w("x-bsdtar")], dest=w("x-bsdtar")),
        Command("7zz x", "peer", ["7zz", "x", image, "-o" + w("x-7zz"), "-y", "-bso0", "-bsp0"], dest=w("x-7zz")),
        Command("xorriso -osirrox on -extract", "peer",
                ["xorriso", "-osirrox", "on", "-joliet", "on", "-indev", "stdio:" + image, "-extract", "/",
                 w("x-xorriso")],
                dest=w("x-xorriso")),
        tar_x(tar, w),
        Command("cp -a (limit)", "limit", ["cp", "-a", source, w("x-cp")], out=w("x-cp")),
        Command("cat image (limit)", "limit", ["cat", image]),
    ], limit="tar -x (limit)")
    return [build, list_task, extract]


def subset_corpus(source, out, name, top_dirs):
    """The first top_dirs top-level directories of source as a corpus of its own, with the image
    genisoimage makes of it: (name, tree, image, peers) for the mount tasks."""
    tree = os.path.join(out, f"source-{name}")
    subprocess.run(["rm", "-rf", tree], check=True)
    os.makedirs(tree)
    for top in sorted(os.listdir(source))[:top_dirs]:
        subprocess.run(["cp", "-a", os.path.join(source, top), tree], check=True)
    image = os.path.join(out, name, "genisoimage.iso")
    os.makedirs(os.path.dirname(image), exist_ok=True)
    subprocess.run(["genisoimage", "-quiet", "-J", "-joliet-long", "-o", image, tree], check=True)
    return name, tree, image, mount_tasks.PEERS


def verify(corpus, source, isokit, out, image, features):
    """Outside the timing: isokit's extraction equals the source (with one writer too), and its own
    image lists in full."""
    if not os.access(isokit, os.X_OK):
        return [f"no isokit tool at {isokit}"]
    problems = []
    ways = [("isokit extract", [])] + ([("isokit extract --jobs 1", ["--jobs", "1"])] if features.get("jobs") else [])
    for name, extra in ways:
        dest = os.path.join(out, corpus, "verify")
        subprocess.run(["rm", "-rf", dest], check=True)
        os.makedirs(dest)
        r = subprocess.run([isokit, "extract"] + extra + [image, "-C", dest], capture_output=True)
        if r.returncode != 0:
            problems.append(f"{name} exited {r.returncode}: {r.stderr.decode(errors='replace')[:300]}")
        else:
            d = subprocess.run(["diff", "-r", "-q", source, dest], capture_output=True)
            if d.returncode != 0:
                problems.append(f"{name} differs from the source: " + d.stdout.decode(errors="replace")[:300])
        subprocess.run(["rm", "-rf", dest], check=True)
    entries = tree_counts(source)
    own = os.path.join(out, corpus, "isokit.iso")
    if not os.path.exists(own):
        subprocess.run([isokit, "build", source, "-o", own], capture_output=True)
    r = subprocess.run([isokit, "ls", "-R", own], capture_output=True)
    lines = r.stdout.count(b"\n")
    if r.returncode != 0 or lines != entries["files"] + entries["directories"]:
        problems.append(f"isokit ls -R of its own image: exit {r.returncode}, {lines} lines for "
                        f"{entries['files'] + entries['directories']} entries")
    return problems


def tree_counts(source):
    """Files and directories below source (the root not counted)."""
    files = dirs = 0
    for _, d, f in os.walk(source):
        files += len(f)
        dirs += len(d)
    return {"files": files, "directories": dirs}


def directory_area_bytes(image):
    """The larger of the image's directory areas (ISO 9660, Joliet): the size of the one buffer the
    build's fix-up holds at once. Every directory's extent, found through the path table of its
    volume descriptor, in whole sectors."""
    largest = 0
    with open(image, "rb") as f:
        def sector(n):
            f.seek(n * SECTOR)
            return f.read(SECTOR)
        for n in range(16, 64):
            vd = sector(n)
            if len(vd) < SECTOR or vd[1:6] != b"CD001" or vd[0] == 255:
                break
            if vd[0] not in (1, 2):
                continue
            table_bytes = int.from_bytes(vd[132:136], "little")
            first = int.from_bytes(vd[140:144], "little")
            f.seek(first * SECTOR)
            table = f.read(table_bytes)
            total, at = 0, 0
            while at + 8 <= len(table):
                name_bytes = table[at]
                extent = int.from_bytes(table[at + 2:at + 6], "little")
                record = sector(extent)
                length = int.from_bytes(record[10:14], "little")
                total += (length + SECTOR - 1) // SECTOR * SECTOR
                at += 8 + name_bytes + (name_bytes & 1)
            largest = max(largest, total)
    return largest


def make_tar(source, tar):
    """A tar of source for the tar -x limit of the scale run, made once and kept beside the corpus."""
    stamp = source + ".stamp"
    if os.path.exists(tar) and os.path.exists(stamp) and os.path.getmtime(tar) >= os.path.getmtime(stamp):
        return
    print(f"compare: making {tar}", flush=True)
    # A name of this run's own: another run may be making the same tar at the same time.
    partial = f"{tar}.partial-{os.getpid()}"
    subprocess.run(["tar", "-cf", partial, "-C", source, "."], check=True)
    os.rename(partial, tar)


def scale_tasks(corpus, source, isokit, out, tar, features):
    """The tasks of one scale corpus: isokit's own image is the one that is read."""
    where = os.path.join(out, "scale-" + corpus)
    w = lambda *parts: os.path.join(where, *parts)
    os.makedirs(w(), exist_ok=True)
    image = w("isokit.iso")
    corpus = "scale:" + corpus
    build = Task(corpus, "build", [
        Command("isokit build", "isokit", [isokit, "build", source, "-o", image], out=image, keep=True),
        Command("genisoimage -J -joliet-long", "peer",
                ["genisoimage", "-quiet", "-J", "-joliet-long", "-o", w("genisoimage.iso"), source],
                out=w("genisoimage.iso")),
        find_cat(source, w),
    ], limit="find -exec cat (limit)")
    listing = w("listing.txt")
    read = Task(corpus, "listing and check", [
        Command("isokit ls -R", "isokit", [isokit, "ls", "-R", image], stdout=listing),
        Command("isokit du", "isokit", [isokit, "du", image], stdout=listing),
        Command("isokit info", "isokit", [isokit, "info", image], stdout=listing),
        Command("isokit check", "isokit", [isokit, "check", image], stdout=listing),
        Command("isoinfo -f -J", "peer", ["isoinfo", "-f", "-J", "-i", image], stdout=listing),
        Command("find (limit)", "limit", ["find", source], stdout=listing),
    ], limit="find (limit)")
    extract = Task(corpus, "extraction", isokit_extracts(isokit, image, w, features) + [tar_x(tar, w)],
                   limit="tar -x (limit)")
    return [build, read, extract]


def fixed_build_peak(isokit, out, files):
    """Peak memory, in bytes, of a build of files files of 64 KiB: with one, what a build takes
    whatever the tree (the process, its libraries, the library's fixed buffers); with 256 (16 MiB
    of small files), that and every copying thread's run buffer (1 MiB each, up to 8 threads),
    which the copy holds once the layout and its area buffer are gone."""
    tree = os.path.join(out, "fixed-source")
    subprocess.run(["rm", "-rf", tree], check=True)
    os.makedirs(tree)
    block = bytes(range(256)) * 256
    for i in range(files):
        with open(os.path.join(tree, f"f{i:03}"), "wb") as f:
            f.write(block)
    command = Command("isokit build (fixed cost)", "isokit", [isokit, "build", tree, "-o", os.path.join(out, "fixed.iso")],
                      out=os.path.join(out, "fixed.iso"))
    for _ in range(3):
        command.run(out, record=True)
    command.prepare()
    subprocess.run(["rm", "-rf", tree], check=True)
    return min(command.peaks) * 1024 if command.peaks else 0


def features_of(isokit):
    """Options of this isokit that the benchmark has rows for."""
    def helps(*argv):
        return subprocess.run([isokit, *argv, "--help"], capture_output=True, text=True).stdout
    return {"jobs": "--jobs" in helps("extract"), "sync": "--no-sync" in helps("build")}


def mem_available_gib():
    for line in open("/proc/meminfo"):
        if line.startswith("MemAvailable"):
            return int(line.split()[1]) / 1024 / 1024
    return 0.0


# ---- Report ----------------------------------------------------------------------------------

def sh(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine():
    model = ""
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    mem = ""
    for line in open("/proc/meminfo"):
        if line.startswith("MemTotal"):
            mem = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    return model, os.cpu_count(), mem


def versions(isokit_rev):
    pkgs = ["genisoimage", "xorriso", "libarchive-tools", "7zip", "fuseiso", "archivemount", "fuse3", "coreutils", "tar", "findutils"]
    out = [("isokit", isokit_rev)]
    for p in pkgs:
        out.append((p, sh(["dpkg-query", "-W", "-f=${Version}", p]) or "?"))
    return out


def fmt_ratio(x):
    return "" if x is None else f"{x:.2f}x"


def task_table(task):
    peer = task.fastest_peer()
    limit = task.by_name(task.limit)
    rows = ["| command | median s | min–max s | × fastest peer | × limit | peak MiB |",
            "|---|---:|---:|---:|---:|---:|"]
    for c in task.commands:
        if c.failure or not c.times:
            rows.append(f"| {c.name} | failed: {c.failure} | | | | |")
            continue
        m = c.median()
        rp = m / peer.median() if peer else None
        rl = m / limit.median() if limit and limit.median() else None
        bold = "**" if c.role == "isokit" else ""
        rows.append(f"| {bold}{c.name}{bold} | {m:.3f} | {min(c.times):.3f}–{max(c.times):.3f} | "
                    f"{fmt_ratio(rp)} | {fmt_ratio(rl)} | {c.peak_mib():.1f} |")
    note = (f"Fastest peer: {peer.name if peer else 'none'}. "
            f"Limit: {limit.name.replace(' (limit)', '') if limit else 'none'}. "
            "Ratios are median time over the fastest peer's (or the limit's) median: below 1 is faster.")
    return "\n".join(rows) + "\n\n" + note + "\n"


def syscall_total(command):
    return sum(command.syscalls.values()) if command and command.syscalls else None


def goals(tasks, corpora):
    """The goals, each with what this run measured."""
    t = {(x.corpus, x.name): x for x in tasks}
    rows = []

    def add(text, ok, value):
        rows.append(f"| {text} | {value} | {'met' if ok else '**not met**'} |")

    def command(corpus, task, name):
        x = t.get((corpus, task))
        c = x.by_name(name) if x else None
        return None if c is None or c.failure or not c.times else c

    def med(corpus, task, name):
        c = command(corpus, task, name)
        return c.median() if c else None

    def ratio(text, corpus, task, name, other, bound, faster=False):
        a, b = med(corpus, task, name), med(corpus, task, other)
        if a is None or b is None:
            add(text, False, "not measured")
        elif faster:
            add(text, b / a >= bound, f"{b / a:.2f}x faster")
        else:
            add(text, a / b <= bound, f"{a / b:.2f}x")

    ratio("meta: build at least 2x faster than genisoimage", "meta", "build", "isokit build",
          "genisoimage -J -joliet-long", 2.0, faster=True)
    ratio("meta: build ≤ 1.0x `find -exec cat > FILE`", "meta", "build", "isokit build",
          "find -exec cat (limit)", 1.0)
    ratio("data: build ≤ 1.3x `cp -a` to a new OUT", "data", "build", "isokit build", "cp -a (limit)", 1.3)
    ratio("meta: extraction ≤ 0.6x `tar -x` with the default jobs", "meta", "extraction", "isokit extract",
          "tar -x (limit)", 0.6)
    ratio("meta: extraction ≤ 1.0x `tar -x` with `--jobs 1`", "meta", "extraction", "isokit extract --jobs 1",
          "tar -x (limit)", 1.0)
    ratio("data: extraction ≤ 1.1x `tar -x`", "data", "extraction", "isokit extract", "tar -x (limit)", 1.1)
    for x in tasks:
        peer = x.fastest_peer()
        # The mount's rows have goals of their own (mount_tasks.targets).
        if x.corpus not in ("data", "meta") or peer is None or x.name.startswith("mount: "):
            continue
        for c in x.commands:
            if c.role != "isokit":
                continue
            if c.failure or not c.times:
                add(f"{x.corpus} {x.name}: {c.name} ahead of every peer", False, "failed")
                continue
            add(f"{x.corpus} {x.name}: {c.name} ahead of every peer", c.median() < peer.median(),
                f"{c.median() / peer.median():.2f}x of {peer.name}")
    for corpus, task, name, bound, what in (
            ("meta", "build", "isokit build", 4, "build ≤ 4 system calls per file"),
            ("meta", "extraction", "isokit extract --jobs 1", 5, "extraction ≤ 5 system calls per new file with `--jobs 1`")):
        c = t.get((corpus, task)).by_name(name) if t.get((corpus, task)) else None
        total = syscall_total(c)
        if total is None or corpus not in corpora:
            add(f"{corpus}: {what}", False, "not measured")
        else:
            per = total / corpora[corpus]["files"]
            add(f"{corpus}: {what}", per <= bound, f"{per:.2f} per file (`strace -c -f`, all calls of the run)")
    # Earlier targets, kept to show what stays and what moved.
    for corpus in ("data", "meta"):
        x = t.get((corpus, "extraction"))
        if x and x.fastest_peer() and med(corpus, "extraction", "isokit extract"):
            r = med(corpus, "extraction", "isokit extract") / x.fastest_peer().median()
            add(f"{corpus}: extraction faster than the fastest peer ({x.fastest_peer().name})", r < 1.0,
                f"{r:.2f}x its time")
    ratio("data: extraction within 1.1x of cp -a", "data", "extraction", "isokit extract", "cp -a (limit)", 1.1)
    ratio("meta: ls -R at least 1.3x faster than isoinfo", "meta", "recursive listing", "isokit ls -R",
          "isoinfo -f -J", 1.3, faster=True)
    ratio("data: build at least 2x faster than genisoimage", "data", "build", "isokit build",
          "genisoimage -J -joliet-long", 2.0, faster=True)
    mount_tasks.targets(tasks, med, add)
    peaks = []
    for x in tasks:
        if x.corpus not in ("data", "meta") or x.name.startswith("mount: "):
            continue
        for c in x.commands:
            if c.role == "isokit" and not c.failure and c.peaks:
                peaks.append((c.peak_mib(), f"{x.corpus} {c.name}"))
    if peaks:
        worst = max(peaks)
        add("peak memory of every isokit command below 16 MiB (the mount server: above)", worst[0] < 16.0,
            f"largest {worst[0]:.1f} MiB ({worst[1]})")
    return "| goal | measured | |\n|---|---|---|\n" + "\n".join(rows) + "\n"


def syscall_section(tasks, corpora):
    rows = ["| corpus | command | system calls | per file | per entry | the largest, per file |",
            "|---|---|---:|---:|---:|---|"]
    for x in tasks:
        for c in x.commands:
            if not c.syscalls or x.corpus not in corpora:
                continue
            files = corpora[x.corpus]["files"]
            entries = files + corpora[x.corpus]["directories"]
            total = syscall_total(c)
            top = sorted(c.syscalls.items(), key=lambda kv: -kv[1])[:7]
            bold = "**" if c.role == "isokit" else ""
            rows.append(f"| {x.corpus} | {bold}{c.name}{bold} | {total:,} | {total / files:.2f} | {total / entries:.2f} | "
                        + ", ".join(f"{n} {v / files:.2f}" for n, v in top) + " |")
    if len(rows) == 2:
        return "No system calls were counted.\n"
    return ("One run of each under `strace -c -f` after the timed runs (threads and child processes "
            "counted too). Per file: every call of the run over the corpus's files; per entry: over its "
            "files and directories.\n\n" + "\n".join(rows) + "\n")


def scale_section(tasks, corpora):
    """Time and peak memory per entry of every command at every scale size."""
    scale = [x for x in tasks if x.corpus.startswith("scale:")]
    if not scale:
        return None
    sizes = [c for c in SCALE_CORPORA if ("scale:" + c) in corpora]
    names = []
    for x in scale:
        for c in x.commands:
            if (x.name, c.name) not in names:
                names.append((x.name, c.name))
    head = "| command | " + " | ".join(
        f"{s} ({corpora['scale:' + s]['files']:,} files, {corpora['scale:' + s]['directories']:,} dirs)"
        for s in sizes) + " | million ÷ meta, per entry |"
    rows = [head, "|---|" + "---:|" * len(sizes) + "---:|"]
    by = {(x.corpus, x.name): x for x in scale}

    def cell(size, task, name):
        x = by.get(("scale:" + size, task))
        c = x.by_name(name) if x else None
        if c is None or c.failure or not c.times:
            return None, None, (c.failure if c else None)
        entries = corpora["scale:" + size]["files"] + corpora["scale:" + size]["directories"]
        return c.median() / entries * 1e6, max(c.peaks) * 1024 / entries, None

    for task, name in names:
        cells, per = [], {}
        for s in sizes:
            us, bytes_per, failure = cell(s, task, name)
            x = by.get(("scale:" + s, task))
            c = x.by_name(name) if x else None
            if us is None:
                cells.append("failed" if failure else "")
                continue
            per[s] = (us, bytes_per)
            cells.append(f"{c.median():.2f} s, {c.peak_mib():.0f} MiB<br>{us:.1f} µs, {bytes_per:,.0f} B")
        growth = ""
        if "million" in per and "meta" in per:
            growth = f"time {per['million'][0] / per['meta'][0]:.2f}x, memory {per['million'][1] / per['meta'][1]:.2f}x"
        bold = "**" if name.startswith("isokit") else ""
        rows.append(f"| {bold}{name}{bold} | " + " | ".join(cells) + f" | {growth} |")
    lines = ["Each cell: the median time and peak memory, then both per entry (files and directories). "
             "The last column divides the cost per entry at 1,000,000 files by that at 100,000: about 1 "
             "is linear growth, below 1 means a fixed part spread thinner.", "", "\n".join(rows), ""]
    build_rows = []
    for s in sizes:
        x = by.get(("scale:" + s, "build"))
        c = x.by_name("isokit build") if x else None
        info = corpora["scale:" + s]
        if c is None or not c.peaks or "area_bytes" not in info:
            continue
        entries = info["files"] + info["directories"]
        peak = max(c.peaks) * 1024
        base = info.get("base_bytes", 0)
        # The layout holds the fix-up's area buffer, the copy that follows the run buffers of its
        # threads: the peak is that of the larger of the two, beside the tree's description.
        fixed = max(base + info["area_bytes"], info.get("copy_base_bytes", 0))
        per = (peak - fixed) / entries
        build_rows.append(f"| {s} | {entries:,} | {peak / 1048576:.1f} MiB | {base / 1048576:.1f} MiB | "
                          f"{info.get('copy_base_bytes', 0) / 1048576:.1f} MiB | {info['area_bytes'] / 1048576:.1f} MiB | "
                          f"{per:.0f} B | {'met' if per < 250 else '**not met**'} |")
    if build_rows:
        lines += ["The build's peak memory beside the goal of 250 bytes per entry plus the fix-up's area buffer: "
                  "the peak, less the larger of two fixed costs, over the entries. The layout's: a build of one "
                  "file (the process, its libraries, the library's fixed buffers) plus the larger directory "
                  "area of the two trees (read from the image: the one buffer the fix-up holds). The copy's, "
                  "which follows once that buffer is gone: a build of 256 files of 64 KiB, which fills every "
                  "copying thread's 1 MiB run buffer.", "",
                  "| corpus | entries | build peak | one-file build | 256-file build | directory area | the rest per entry | < 250 B |",
                  "|---|---:|---:|---:|---:|---:|---:|---|"] + build_rows + [""]
    return "\n".join(lines)


def inprocess_section(path):
    if not path or not os.path.exists(path):
        return "In-process benchmarks were not run (`make bench` runs them).\n"
    data = json.load(open(path))
    runs = data.get("benchmarks", [])
    # With repetitions, the medians stand for each benchmark.
    medians = [b for b in runs if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"]
    repetitions = max((b.get("repetitions", 1) for b in runs), default=1)
    chosen = medians if medians else [b for b in runs if b.get("run_type") != "aggregate"]
    rows = ["| benchmark | wall time per iteration | CPU time per iteration | rate | notes |",
            "|---|---:|---:|---:|---|"]
    for b in chosen:
        name = b.get("run_name", b["name"]).split("/min_time")[0]
        if b.get("error_occurred"):
            rows.append(f"| {name} | error | | | {b.get('error_message', '')} |")
            continue
        unit = b.get("time_unit", "ns")
        rate, notes = "", []
        if "items_per_second" in b:
            what = "directories/s" if name.startswith("BM_Build") else "entries/s"
            rate = f"{b['items_per_second'] / 1e6:.3f} M {what}"
        if "bytes_per_second" in b:
            rate = f"{b['bytes_per_second'] / 1e9:.2f} GB/s"
        if "vs_memcpy" in b:
            notes.append(f"memcpy {b['memcpy_bytes_per_second'] / 1e9:.2f} GB/s in the same loop; "
                         f"ratio {b['vs_memcpy']:.2f}")
        for key in ("entries", "directories", "files"):
            if key in b and not (key == "entries" and name.startswith("BM_List")):
                notes.append(f"{int(b[key]):,} {key}")
        rows.append(f"| {name} | {b['real_time']:.3f} {unit} | {b['cpu_time']:.3f} {unit} | {rate} | "
                    f"{'; '.join(notes)} |")
    rows.append("\nRates of entries and directories are per CPU second (Google Benchmark's default, less "
                "disturbed by other load than wall time); the extraction's rate and its ratio to memcpy "
                "are per wall second, both measured in the same loop."
                + (f" Medians of {repetitions} repetitions." if medians else ""))
    ctx = data.get("context", {})
    return (f"Run {ctx.get('date', '')}, {ctx.get('num_cpus', '?')} CPUs, library {ctx.get('library_build_type', '')} build "
            "of Google Benchmark.\n\n" + "\n".join(rows) + "\n")


def chart(tasks, png, work):
    """isokit's ratios per corpus and task, to the fastest peer and to the limit (log scale)."""
    dat = os.path.join(work, "chart.dat")
    with open(dat, "w") as out:
        out.write("# label peer limit\n")
        for x in tasks:
            c = next((c for c in x.commands if c.role == "isokit" and not c.failure), None)
            peer, limit = x.fastest_peer(), x.by_name(x.limit)
            if c is None or peer is None or limit.failure:
                continue
            out.write(f'"{x.corpus} {x.name.replace("recursive ", "")}" {c.median() / peer.median():.4f} '
                      f'{c.median() / limit.median():.4f}\n')
    script = f"""
set terminal pngcairo size 900,480 font "sans,10"
set output "{png}"
set title "isokit: median time over the fastest peer's and over the machine's limit (lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y 2
set yrange [0.0625:16]
set ytics ("1/16" 0.0625, "1/8" 0.125, "1/4" 0.25, "1/2" 0.5, "1" 1, "2" 2, "4" 4, "8" 8, "16" 16)
set grid ytics
set key top left
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb "black"
plot "{dat}" using 2:xtic(1) title "vs fastest peer" lc rgb "#3a7bd5", \\
     "" using 3 title "vs limit" lc rgb "#e08a1e"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)




def write_report(path, tasks, args, started, took, problems, inprocess, corpora, load, features):
    model, cpus, mem = machine()
    fs = sh(["stat", "-f", "-c", "%T", args.work])
    main_tasks = [x for x in tasks if not x.corpus.startswith("scale:")]
    lines = [
        "# Benchmarks",
        "",
        f"Written by `make compare` (bench/compare.sh) on {started:%Y-%m-%d %H:%M} UTC in {took / 60:.1f} minutes; "
        f"medians of {args.runs} runs per command after one warm-up run, the commands of a task alternating "
        "round by round. Times are wall-clock seconds; peak memory is the peak resident set "
        "(`/usr/bin/time -f %M`). "
        + ("The corpora are generated under " + args.work + " and copied for the run, with the images, "
           "copies and extracted trees, to " if args.out_is_tmpfs else
           "The corpora are read from the page cache; images, copies and extracted trees go to ")
        + f"{args.out_fs_note}. These machines are shared and noisy: compare ratios "
        "within one run, not absolute times across runs.",
        "",
        f"Machine: {model}, {cpus} logical CPUs, {mem} RAM, Linux {platform.release()}, "
        f"corpora kept on {fs} ({args.work}). "
        + (f"Every timed command ran pinned to CPUs {args.cpus} (`taskset -c`). " if args.cpus else "")
        + f"Load average (1 minute) at the start {load[0]:.1f}, at the end {load[1]:.1f}: other jobs "
        "were running beside the benchmark.",
        "",
        "| tool | version |", "|---|---|",
    ]
    lines += [f"| {n} | {v} |" for n, v in versions(args.isokit_rev)]
    lines += [
        "",
        "Corpora (bench/make_corpus.py, seed " + str(args.seed) + "): *data* is about 1 GiB in 200 files of "
        "random bytes in 8 directories, including files of 0, 2048, 32768 and 32769 bytes; *meta* is "
        "10,000 directories and 100,000 files of 0 to 2048 bytes with long mixed-case names. "
        "The listing and extraction tasks read the image that `genisoimage -J -joliet-long` made of "
        "the corpus, so every reader reads the same bytes; listings go to a file. The limits are what "
        "the machine does without any image: `cp -a` of the tree, `find -exec cat {} + > FILE` (every "
        "file read into one output), `tar -x` of a tar of the tree (made by the build task's "
        "`tar -cf`, run with `--no-same-owner --no-same-permissions`, so that, like isokit, it leaves "
        "owner and mode to the user and the umask).",
        "",
    ]
    if not features.get("jobs"):
        lines += ["This isokit has no `--jobs` option: its extraction is single-threaded, and the goals "
                  "stated with `--jobs 1` are judged on no row.", ""]
    if main_tasks:
        lines += ["![ratios](benchmarks.png)", "", "## Goals", "", goals(main_tasks, corpora)]
        if problems:
            lines += ["Checks outside the timing found problems:", ""] + [f"- {p}" for p in problems] + [""]
        else:
            lines += ["Checked outside the timing: `isokit extract` of each image equals the source tree "
                      "(`diff -r`)" + (", with `--jobs 1` too" if features.get("jobs") else "")
                      + ", and `isokit ls -R` of isokit's own image lists every entry.", ""]
        if any(x.name.startswith("mount: ") for x in main_tasks):
            lines += ["Mount rows (bench/mount_tasks.py): every run mounts afresh and unmounts after; the peak "
                      "memory of a mount row is the server's. fuseiso and archivemount take minutes for one pass "
                      "over *meta*'s 100,000 files, so there they run on *meta2k*, its first two top-level "
                      "directories (200 directories, 2,000 files), isokit beside them; *big* is one file of 1 GiB, read "
                      "by fuseiso and isokit only: archivemount's 20,000 random reads did not end within the "
                      "300 s a peer is given, which at six runs would hold the report up by half an hour."]
            lines += [f"- {n}" for n in getattr(args, "mount_notes", [])] + [""]
        for corpus in dict.fromkeys(x.corpus for x in main_tasks):
            for x in [x for x in main_tasks if x.corpus == corpus]:
                lines += [f"## {corpus}: {x.name}", "", task_table(x)]
        lines += ["## System calls", "", syscall_section(main_tasks, corpora)]
    scale = scale_section(tasks, corpora)
    if scale:
        lines += ["## Growth", "",
                  f"`COMPARE_SCALE=1 make compare`: medians of {args.scale_runs} runs after one warm-up run. "
                  "The scale corpora (bench/make_corpus.py small, meta, million, flat, dirs) are read where "
                  f"they are kept ({fs}, from the page cache), and every command writes to {args.out}; "
                  "the readers read isokit's own image, the `tar -x` limit a tar made once beside the corpus.",
                  ""]
        for x in [x for x in tasks if x.corpus.startswith("scale:")]:
            lines += [f"### {x.corpus[len('scale:'):]}: {x.name}", "", task_table(x)]
        lines += ["### Cost per entry", "", scale]
    lines += ["## In-process (Google Benchmark, `make bench`)", "", inprocess]
    if args.notes and os.path.exists(args.notes):
        lines += [open(args.notes).read().rstrip() + "\n"]
    with open(path, "w") as out:
        out.write("\n".join(lines))


def save(path, args, started, took, problems, inprocess, tasks, corpora, load, features):
    with open(path, "w") as out:
        json.dump({"args": vars(args), "started": started.isoformat(), "took": took, "problems": problems,
                   "inprocess": inprocess, "corpora": corpora, "load": load, "features": features,
                   "tasks": [dump_task(x) for x in tasks]}, out, indent=1)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--isokit", required=True)
    p.add_argument("--isokit-rev", default="")
    p.add_argument("--work", required=True, help="the corpora (big: not in the repo)")
    p.add_argument("--out", required=True, help="images, copies and extracted trees (best a tmpfs)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--corpora", default="data,meta", help="of data and meta; empty for none")
    p.add_argument("--scale", default="", help="scale corpora to time too (of " + ",".join(SCALE_CORPORA) + ")")
    p.add_argument("--scale-runs", type=int, default=3)
    p.add_argument("--cpus", default="", help="pin every timed command to these CPUs (taskset -c)")
    p.add_argument("--no-strace", action="store_true", help="count no system calls")
    p.add_argument("--report", required=True)
    p.add_argument("--chart", required=True)
    p.add_argument("--inprocess", help="Google Benchmark JSON to include")
    p.add_argument("--notes", help="a Markdown file appended to the report (analysis, profiles)")
    p.add_argument("--results", help="where the results go as JSON (default: WORK/results.json)")
    p.add_argument("--render", help="write the report from a results file of an earlier run, running nothing")
    p.add_argument("--no-mount", dest="mount", action="store_false",
                   help="leave out isokit mount beside fuseiso and archivemount")
    args = p.parse_args()
    if args.render:
        saved = json.load(open(args.render))
        for key, value in saved["args"].items():
            if key not in ("render", "report", "chart", "notes", "results"):
                setattr(args, key, value)
        for key, value in (("scale_runs", 3), ("cpus", "")):
            if not hasattr(args, key):
                setattr(args, key, value)
        tasks = [load_task(t) for t in saved["tasks"]]
        corpora = saved.get("corpora", {})
        main_tasks = [x for x in tasks if not x.corpus.startswith("scale:")]
        if main_tasks:  # a run of the scale corpora alone has no ratios to draw
            chart(main_tasks, os.path.abspath(args.chart), os.path.dirname(os.path.abspath(args.render)))
        write_report(args.report, tasks, args, datetime.datetime.fromisoformat(saved["started"]),
                     saved["took"], saved["problems"], saved["inprocess"], corpora,
                     saved.get("load", [0.0, 0.0]), saved.get("features", {}))
        print(f"compare: wrote {args.report} and {args.chart} from {args.render}")
        return 0
    global PIN
    if args.cpus:
        PIN = ["taskset", "-c", args.cpus]
    os.makedirs(args.out, exist_ok=True)
    out_fs = sh(["stat", "-f", "-c", "%T", args.out])
    args.out_is_tmpfs = out_fs == "tmpfs"
    args.out_fs_note = (f"{args.out}, a tmpfs, so that a tree of 100,000 files is removed between runs in "
                        "a moment (on this machine's disk, mounted with online discard, one removal took "
                        "17 to 40 s)" if args.out_is_tmpfs else f"{args.out} ({out_fs})")
    if args.runs < 5:
        print("compare: at least 5 runs per command", file=sys.stderr)
        return 2
    corpora_wanted = [c for c in args.corpora.split(",") if c]
    scale_wanted = [c for c in args.scale.split(",") if c]
    for c in corpora_wanted:
        if c not in ("data", "meta"):
            print(f"compare: no corpus {c!r} (data, meta)", file=sys.stderr)
            return 2
    for c in scale_wanted:
        if c not in SCALE_CORPORA:
            print(f"compare: no scale corpus {c!r} ({', '.join(SCALE_CORPORA)})", file=sys.stderr)
            return 2
    features = features_of(args.isokit)
    started = datetime.datetime.now(datetime.timezone.utc)
    load_start = os.getloadavg()[0]
    t0 = time.perf_counter()
    os.makedirs(args.work, exist_ok=True)
    tasks, problems, corpora = [], [], {}
    for corpus in corpora_wanted:
        kept = os.path.join(args.work, f"{corpus}-{args.seed}")
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, kept,
                        "--seed", str(args.seed)], check=True)
        corpora[corpus] = tree_counts(kept)
        source = kept
        if args.out_is_tmpfs:
            # Source and outputs on one tmpfs: every command reads and writes memory, and cp -a and
            # the builders can copy file data inside the kernel (copy_file_range) as they do between
            # two files of one disk filesystem, which they cannot from the disk to a tmpfs.
            source = os.path.join(args.out, f"source-{corpus}-{args.seed}")
            subprocess.run(["rm", "-rf", source], check=True)
            subprocess.run(["cp", "-a", kept, source], check=True)
        image = os.path.join(args.out, corpus, "genisoimage.iso")
        corpus_tasks = tasks_for(corpus, source, args.isokit, args.out, image, features)
        for x in corpus_tasks:
            run_task(x, args.runs, args.out)
            if x.name == "build" and not os.path.exists(image):
                print(f"compare: genisoimage made no image of {corpus}; stopping", file=sys.stderr)
                return 1
            if not args.no_strace:
                count_task(x, args.out)
            clean_task(x)
        problems += [f"{corpus}: {m}" for m in verify(corpus, source, args.isokit, args.out, image, features)]
        tasks += corpus_tasks
        if args.mount:
            # archivemount and fuseiso take minutes for one pass over 100,000 files: on *meta*
            # they run on its first two top-level directories (meta2k) instead.
            mount_runs = [(corpus, source, image, () if corpus == "meta" else mount_tasks.PEERS)]
            if corpus == "meta":
                mount_runs.append(subset_corpus(source, args.out, "meta2k", 2))
            for name, tree, tree_image, peers in mount_runs:
                for x in mount_tasks.tasks(name, tree, args.isokit, args.out, tree_image, Command, Task, peers):
                    run_task(x, args.runs, args.out)
                    tasks.append(x)
                found, notes = mount_tasks.verify(name, tree, args.isokit, args.out, tree_image, peers)
                problems += [f"{name}: {m}" for m in found]
                args.mount_notes = getattr(args, "mount_notes", []) + notes
                if name != corpus:
                    subprocess.run(["rm", "-rf", os.path.join(args.out, name), tree], check=True)
        subprocess.run(["rm", "-rf", os.path.join(args.out, corpus)], check=True)
        if source != kept:
            subprocess.run(["rm", "-rf", source], check=True)
    if args.mount and corpora_wanted:
        kept = os.path.join(args.work, f"big-{args.seed}")
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), "big", kept, "--seed", str(args.seed)], check=True)
        image = os.path.join(args.out, "big", "genisoimage.iso")
        os.makedirs(os.path.dirname(image), exist_ok=True)
        subprocess.run(["genisoimage", "-quiet", "-J", "-joliet-long", "-o", image, kept], check=True)
        # archivemount's random reads of the 1 GiB file ran past the 300 s a peer is given, in every run.
        for x in mount_tasks.tasks("big", kept, args.isokit, args.out, image, Command, Task, ("fuseiso",)):
            run_task(x, args.runs, args.out)
            tasks.append(x)
        subprocess.run(["rm", "-rf", os.path.join(args.out, "big")], check=True)
    for corpus in scale_wanted:
        kept = os.path.join(args.work, f"{corpus}-{args.seed}")
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, kept,
                        "--seed", str(args.seed)], check=True)
        counts = tree_counts(kept)
        # The outputs on the tmpfs hold an image and an extracted tree at once: about 8 KiB per entry.
        need = (counts["files"] + counts["directories"]) * 8 / 1024 / 1024 * 1.5
        if args.out_is_tmpfs and mem_available_gib() < need:
            problems.append(f"scale {corpus}: skipped, {mem_available_gib():.1f} GiB of memory available and "
                            f"about {need:.1f} GiB wanted")
            print("compare: " + problems[-1], file=sys.stderr)
            continue
        tar = os.path.join(args.work, f"{corpus}-{args.seed}.tar")
        make_tar(kept, tar)
        counts["base_bytes"] = fixed_build_peak(args.isokit, args.out, 1)
        counts["copy_base_bytes"] = fixed_build_peak(args.isokit, args.out, 256)
        corpus_tasks = scale_tasks(corpus, kept, args.isokit, args.out, tar, features)
        corpora["scale:" + corpus] = counts
        for x in corpus_tasks:
            run_task(x, args.scale_runs, args.out, clean_each=True)
            if x.name == "build":
                image = x.by_name("isokit build").argv[-1]
                if not os.path.exists(image):
                    print(f"compare: isokit made no image of {corpus}; stopping", file=sys.stderr)
                    return 1
                counts["area_bytes"] = directory_area_bytes(image)
            clean_task(x)
        tasks += corpus_tasks
        subprocess.run(["rm", "-rf", os.path.join(args.out, "scale-" + corpus)], check=True)
    took = time.perf_counter() - t0
    load = [load_start, os.getloadavg()[0]]
    inprocess = inprocess_section(args.inprocess)
    results = args.results or os.path.join(args.work, "results.json")
    save(results, args, started, took, problems, inprocess, tasks, corpora, load, features)
    print(f"compare: results kept in {results} (--render {results} writes the report again)")
    main_tasks = [x for x in tasks if not x.corpus.startswith("scale:")]
    if main_tasks:
        chart(main_tasks, os.path.abspath(args.chart), args.out)
    write_report(args.report, tasks, args, started, took, problems, inprocess, corpora, load, features)
    print(f"compare: wrote {args.report}{' and ' + args.chart if main_tasks else ''} in {took / 60:.1f} minutes")
    for m in problems:
        print("compare: check failed: " + m, file=sys.stderr)
    return 1 if problems or any(c.failure for x in tasks for c in x.commands) else 0


if __name__ == "__main__":
    sys.exit(main())
