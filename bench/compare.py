#!/usr/bin/python3
"""compare.py -- isokit beside the established ISO tools and the machine's own limits.

For each corpus (data, meta) and task (build, recursive listing, extraction) every command runs in
the same session, the commands of a task alternating round by round, with one warm-up round that
is not counted. Each run is timed on the wall clock; peak resident memory comes from
/usr/bin/time -f %M. The report gives medians and the ratios that the targets are stated in.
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


class Command:
    """One command of a task. role: 'isokit', 'peer' or 'limit'."""

    def __init__(self, name, role, argv, out=None, dest=None, stdout=None, keep=False):
        self.name, self.role, self.argv = name, role, argv
        self.keep = keep        # the output outlives the task (the images that later tasks read)
        self.out = out          # a file the command makes, removed before each run
        self.dest = dest        # a directory the command fills, made empty before each run
        self.stdout = stdout    # where standard output goes (a file keeps listings honest)
        self.times, self.peaks = [], []
        self.failure = None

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

    def run(self, work, record):
        self.prepare()
        memfile = os.path.join(work, "peak.txt")
        os.makedirs(os.path.join(work, "logs"), exist_ok=True)
        errfile = os.path.join(work, "logs", self.name.replace(" ", "_").replace("/", "_") + ".stderr")
        with open(self.stdout or os.devnull, "wb") as out, open(errfile, "wb") as err:
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memfile] + self.argv,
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

    def median(self):
        return statistics.median(self.times) if self.times else None

    def peak_mib(self):
        return max(self.peaks) / MIB if self.peaks else None


class Task:
    def __init__(self, corpus, name, commands, limit):
        self.corpus, self.name, self.commands, self.limit = corpus, name, commands, limit

    def by_name(self, name):
        return next(c for c in self.commands if c.name == name)

    def fastest_peer(self):
        peers = [c for c in self.commands if c.role == "peer" and c.median() is not None]
        return min(peers, key=lambda c: c.median()) if peers else None


def dump_task(task):
    return {"corpus": task.corpus, "name": task.name, "limit": task.limit,
            "commands": [{"name": c.name, "role": c.role, "argv": c.argv, "times": c.times,
                          "peaks": c.peaks, "failure": c.failure} for c in task.commands]}


def load_task(saved):
    commands = []
    for c in saved["commands"]:
        command = Command(c["name"], c["role"], c["argv"])
        command.times, command.peaks, command.failure = c["times"], c["peaks"], c["failure"]
        commands.append(command)
    return Task(saved["corpus"], saved["name"], commands, saved["limit"])


def run_task(task, rounds, work):
    print(f"compare: {task.corpus} {task.name}: {len(task.commands)} commands x {rounds} runs (+1 warm-up)",
          flush=True)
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
    for command in task.commands:
        if command.failure:
            print(f"compare:   {command.name} FAILED: {command.failure}", flush=True)
        else:
            print(f"compare:   {command.name:<34} {command.median():8.3f} s  {command.peak_mib():8.1f} MiB",
                  flush=True)
    for command in task.commands:
        if (command.dest or command.out) and not command.keep:
            command.prepare()
            if command.dest:
                os.rmdir(command.dest)


def tasks_for(corpus, source, isokit, out, image):
    """The three tasks of one corpus. image: the image every reader reads (made by genisoimage).
    out: where images, copies and extracted trees go."""
    w = lambda *parts: os.path.join(out, corpus, *parts)
    os.makedirs(w(), exist_ok=True)
    build = Task(corpus, "build", [
        Command("isokit build", "isokit", [isokit, "build", source, "-o", w("isokit.iso")], out=w("isokit.iso"),
                keep=True),
        Command("genisoimage -J -joliet-long", "peer",
                ["genisoimage", "-quiet", "-J", "-joliet-long", "-o", image, source], out=image, keep=True),
        Command("xorriso -as mkisofs -J -joliet-long", "peer",
                ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-o", w("xorriso.iso"), source],
                out=w("xorriso.iso")),
        Command("cp -a (limit)", "limit", ["cp", "-a", source, w("cp-copy")], out=w("cp-copy")),
        Command("tar -cf (limit)", "limit", ["tar", "-cf", w("tree.tar"), "-C", source, "."], out=w("tree.tar")),
    ], limit="cp -a (limit)")
    listing = w("listing.txt")
    list_task = Task(corpus, "recursive listing", [
        Command("isokit ls -R", "isokit", [isokit, "ls", "-R", image], stdout=listing),
        Command("isokit du", "isokit", [isokit, "du", image], stdout=listing),
        Command("isoinfo -f -J", "peer", ["isoinfo", "-f", "-J", "-i", image], stdout=listing),
        Command("bsdtar -tf", "peer", ["bsdtar", "-tf", image], stdout=listing),
        Command("7zz l", "peer", ["7zz", "l", image], stdout=listing),
        Command("xorriso -find", "peer", ["xorriso", "-joliet", "on", "-indev", "stdio:" + image, "-find", "/"],
                stdout=listing),
        Command("find (limit)", "limit", ["find", source], stdout=listing),
    ], limit="find (limit)")
    extract = Task(corpus, "extraction", [
        Command("isokit extract", "isokit", [isokit, "extract", image, "-C", w("x-isokit")], dest=w("x-isokit")),
        Command("bsdtar -xf", "peer", ["bsdtar", "-xf", image, "-C", w("x-bsdtar")], dest=w("x-bsdtar")),
        Command("7zz x", "peer", ["7zz", "x", image, "-o" + w("x-7zz"), "-y", "-bso0", "-bsp0"], dest=w("x-7zz")),
        Command("xorriso -osirrox on -extract", "peer",
                ["xorriso", "-osirrox", "on", "-joliet", "on", "-indev", "stdio:" + image, "-extract", "/",
                 w("x-xorriso")],
                dest=w("x-xorriso")),
        Command("cp -a (limit)", "limit", ["cp", "-a", source, w("x-cp")], out=w("x-cp")),
        Command("cat image (limit)", "limit", ["cat", image]),
    ], limit="cp -a (limit)")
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


def verify(corpus, source, isokit, out, image):
    """Outside the timing: isokit's extraction equals the source, and its own image lists in full."""
    if not os.access(isokit, os.X_OK):
        return [f"no isokit tool at {isokit}"]
    problems = []
    dest = os.path.join(out, corpus, "verify")
    subprocess.run(["rm", "-rf", dest], check=True)
    os.makedirs(dest)
    r = subprocess.run([isokit, "extract", image, "-C", dest], capture_output=True)
    if r.returncode != 0:
        problems.append(f"isokit extract exited {r.returncode}: {r.stderr.decode(errors='replace')[:300]}")
    else:
        d = subprocess.run(["diff", "-r", "-q", source, dest], capture_output=True)
        if d.returncode != 0:
            problems.append("isokit extract differs from the source: " + d.stdout.decode(errors="replace")[:300])
    subprocess.run(["rm", "-rf", dest], check=True)
    entries = sum(len(dirs) + len(files) for _, dirs, files in os.walk(source))
    own = os.path.join(out, corpus, "isokit.iso")
    if not os.path.exists(own):
        subprocess.run([isokit, "build", source, "-o", own], capture_output=True)
    r = subprocess.run([isokit, "ls", "-R", own], capture_output=True)
    lines = r.stdout.count(b"\n")
    if r.returncode != 0 or lines != entries:
        problems.append(f"isokit ls -R of its own image: exit {r.returncode}, {lines} lines for {entries} entries")
    return problems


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
    pkgs = ["genisoimage", "xorriso", "libarchive-tools", "7zip", "fuseiso", "archivemount", "fuse3", "coreutils", "tar",
            "findutils"]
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
        if c.failure:
            rows.append(f"| {c.name} | failed: {c.failure} | | | | |")
            continue
        m = c.median()
        rp = m / peer.median() if peer else None
        rl = m / limit.median() if limit.median() else None
        bold = "**" if c.role == "isokit" else ""
        rows.append(f"| {bold}{c.name}{bold} | {m:.3f} | {min(c.times):.3f}–{max(c.times):.3f} | "
                    f"{fmt_ratio(rp)} | {fmt_ratio(rl)} | {c.peak_mib():.1f} |")
    note = (f"Fastest peer: {peer.name if peer else 'none run'}. Limit: {limit.name.replace(' (limit)', '')}. "
            "Ratios are median time over the fastest peer's (or the limit's) median: below 1 is faster.")
    return "\n".join(rows) + "\n\n" + note + "\n"


def targets(tasks):
    t = {(x.corpus, x.name): x for x in tasks}
    rows = []

    def add(text, ok, value):
        rows.append(f"| {text} | {value} | {'met' if ok else '**not met**'} |")

    def med(corpus, task, name):
        x = t.get((corpus, task))
        if not x:
            return None
        c = x.by_name(name)
        return None if c.failure else c.median()

    for corpus in ("data", "meta"):
        x = t.get((corpus, "extraction"))
        if x and x.fastest_peer() and med(corpus, "extraction", "isokit extract"):
            r = med(corpus, "extraction", "isokit extract") / x.fastest_peer().median()
            add(f"{corpus}: extraction faster than the fastest peer ({x.fastest_peer().name})", r < 1.0,
                f"{r:.2f}x its time")
    if med("data", "extraction", "isokit extract"):
        r = med("data", "extraction", "isokit extract") / med("data", "extraction", "cp -a (limit)")
        add("data: extraction within 1.1x of cp -a", r <= 1.1, f"{r:.2f}x")
    if med("meta", "recursive listing", "isokit ls -R"):
        r = med("meta", "recursive listing", "isoinfo -f -J") / med("meta", "recursive listing", "isokit ls -R")
        add("meta: ls -R at least 1.3x faster than isoinfo", r >= 1.3, f"{r:.2f}x faster")
    for corpus in ("data", "meta"):
        if med(corpus, "build", "isokit build"):
            r = med(corpus, "build", "genisoimage -J -joliet-long") / med(corpus, "build", "isokit build")
            add(f"{corpus}: build at least 2x faster than genisoimage", r >= 2.0, f"{r:.2f}x faster")
    if med("data", "build", "isokit build"):
        r = med("data", "build", "isokit build") / med("data", "build", "cp -a (limit)")
        add("data: build within 1.3x of cp -a", r <= 1.3, f"{r:.2f}x")
    mount_tasks.targets(tasks, med, add)
    peaks = []
    for x in tasks:
        for c in x.commands:
            if c.role == "isokit" and not c.failure and not x.name.startswith("mount: "):
                peaks.append((c.peak_mib(), f"{x.corpus} {c.name}"))
    if peaks:
        worst = max(peaks)
        add("peak memory of every isokit command below 16 MiB (the mount server: below)", worst[0] < 16.0,
            f"largest {worst[0]:.1f} MiB ({worst[1]})")
    return "| target | measured | |\n|---|---|---|\n" + "\n".join(rows) + "\n"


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


def write_report(path, tasks, args, started, took, problems, inprocess):
    model, cpus, mem = machine()
    fs = sh(["stat", "-f", "-c", "%T", args.work])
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
        + f"{args.out_fs_note}. These machines are noisy: compare ratios "
        "within one run, not absolute times across runs.",
        "",
        f"Machine: {model}, {cpus} logical CPUs, {mem} RAM, Linux {platform.release()}, "
        f"corpora kept on {fs} ({args.work}).",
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
        "the corpus, so every reader reads the same bytes; listings go to a file.",
        "",
        "![ratios](benchmarks.png)",
        "",
        "## Targets",
        "",
        targets(tasks),
    ]
    if problems:
        lines += ["Checks outside the timing found problems:", ""] + [f"- {p}" for p in problems] + [""]
    else:
        lines += ["Checked outside the timing: `isokit extract` of each image equals the source tree "
                  "(`diff -r`), and `isokit ls -R` of isokit's own image lists every entry.", ""]
    if any(x.name.startswith("mount: ") for x in tasks):
        lines += ["Mount rows (bench/mount_tasks.py): every run mounts afresh and unmounts after; the peak memory "
                  "of a mount row is the server's. fuseiso and archivemount take minutes for one pass over "
                  "*meta*'s 100,000 files, so there they run on *meta2k*, its first two top-level directories "
                  "(200 directories, 2,000 files), isokit beside them; *big* is one file of 1 GiB."]
        lines += [f"- {n}" for n in getattr(args, "mount_notes", [])] + [""]
    for corpus in dict.fromkeys(x.corpus for x in tasks):
        for x in [x for x in tasks if x.corpus == corpus]:
            lines += [f"## {corpus}: {x.name}", "", task_table(x)]
    lines += ["## In-process (Google Benchmark, `make bench`)", "", inprocess]
    if args.notes and os.path.exists(args.notes):
        lines += [open(args.notes).read().rstrip() + "\n"]
    with open(path, "w") as out:
        out.write("\n".join(lines))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--isokit", required=True)
    p.add_argument("--isokit-rev", default="")
    p.add_argument("--work", required=True, help="the corpora (big: not in the repo)")
    p.add_argument("--out", required=True, help="images, copies and extracted trees (best a tmpfs)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--corpora", default="data,meta")
    p.add_argument("--report", required=True)
    p.add_argument("--chart", required=True)
    p.add_argument("--inprocess", help="Google Benchmark JSON to include")
    p.add_argument("--notes", help="a Markdown file appended to the report (analysis, profiles)")
    p.add_argument("--render", help="write the report from a results file of an earlier run, running nothing")
    p.add_argument("--no-mount", dest="mount", action="store_false",
                   help="leave out isokit mount beside fuseiso and archivemount")
    args = p.parse_args()
    if args.render:
        saved = json.load(open(args.render))
        for key, value in saved["args"].items():
            if key not in ("render", "report", "chart", "notes"):
                setattr(args, key, value)
        tasks = [load_task(t) for t in saved["tasks"]]
        chart(tasks, os.path.abspath(args.chart), os.path.dirname(os.path.abspath(args.render)))
        write_report(args.report, tasks, args, datetime.datetime.fromisoformat(saved["started"]),
                     saved["took"], saved["problems"], saved["inprocess"])
        print(f"compare: wrote {args.report} and {args.chart} from {args.render}")
        return 0
    os.makedirs(args.out, exist_ok=True)
    out_fs = sh(["stat", "-f", "-c", "%T", args.out])
    args.out_is_tmpfs = out_fs == "tmpfs"
    args.out_fs_note = (f"{args.out}, a tmpfs, so that a tree of 100,000 files is removed between runs in "
                        "a moment (on this machine's disk, mounted with online discard, one removal took "
                        "17 to 40 s)" if args.out_is_tmpfs else f"{args.out} ({out_fs})")
    if args.runs < 5:
        print("compare: at least 5 runs per command", file=sys.stderr)
        return 2
    started = datetime.datetime.now(datetime.timezone.utc)
    t0 = time.perf_counter()
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    tasks, problems = [], []
    for corpus in args.corpora.split(","):
        kept = os.path.join(args.work, f"{corpus}-{args.seed}")
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, kept,
                        "--seed", str(args.seed)], check=True)
        source = kept
        if args.out_is_tmpfs:
            # Source and outputs on one tmpfs: every command reads and writes memory, and cp -a and
            # the builders can copy file data inside the kernel (copy_file_range) as they do between
            # two files of one disk filesystem, which they cannot from the disk to a tmpfs.
            source = os.path.join(args.out, f"source-{corpus}-{args.seed}")
            subprocess.run(["rm", "-rf", source], check=True)
            subprocess.run(["cp", "-a", kept, source], check=True)
        image = os.path.join(args.out, corpus, "genisoimage.iso")
        corpus_tasks = tasks_for(corpus, source, args.isokit, args.out, image)
        for x in corpus_tasks:
            run_task(x, args.runs, args.work)
            if x.name == "build" and not os.path.exists(image):
                print(f"compare: genisoimage made no image of {corpus}; stopping", file=sys.stderr)
                return 1
        problems += [f"{corpus}: {m}" for m in verify(corpus, source, args.isokit, args.out, image)]
        tasks += corpus_tasks
        if args.mount:
            # archivemount and fuseiso take minutes for one pass over 100,000 files: on *meta*
            # they run on its first two top-level directories (meta2k) instead.
            mount_runs = [(corpus, source, image, () if corpus == "meta" else mount_tasks.PEERS)]
            if corpus == "meta":
                mount_runs.append(subset_corpus(source, args.out, "meta2k", 2))
            for name, tree, tree_image, peers in mount_runs:
                for x in mount_tasks.tasks(name, tree, args.isokit, args.out, tree_image, Command, Task, peers):
                    run_task(x, args.runs, args.work)
                    tasks.append(x)
                found, notes = mount_tasks.verify(name, tree, args.isokit, args.out, tree_image, peers)
                problems += [f"{name}: {m}" for m in found]
                args.mount_notes = getattr(args, "mount_notes", []) + notes
                if name != corpus:
                    subprocess.run(["rm", "-rf", os.path.join(args.out, name), tree], check=True)
        subprocess.run(["rm", "-rf", os.path.join(args.out, corpus)], check=True)
        if source != kept:
            subprocess.run(["rm", "-rf", source], check=True)
    if args.mount:
        kept = os.path.join(args.work, f"big-{args.seed}")
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), "big", kept, "--seed", str(args.seed)], check=True)
        image = os.path.join(args.out, "big", "genisoimage.iso")
        os.makedirs(os.path.dirname(image), exist_ok=True)
        subprocess.run(["genisoimage", "-quiet", "-J", "-joliet-long", "-o", image, kept], check=True)
        for x in mount_tasks.tasks("big", kept, args.isokit, args.out, image, Command, Task):
            run_task(x, args.runs, args.work)
            tasks.append(x)
        subprocess.run(["rm", "-rf", os.path.join(args.out, "big")], check=True)
    took = time.perf_counter() - t0
    inprocess = inprocess_section(args.inprocess)
    results = os.path.join(args.work, "results.json")
    with open(results, "w") as out:
        json.dump({"args": vars(args), "started": started.isoformat(), "took": took, "problems": problems,
                   "inprocess": inprocess, "tasks": [dump_task(x) for x in tasks]}, out, indent=1)
    print(f"compare: results kept in {results} (--render {results} writes the report again)")
    chart(tasks, os.path.abspath(args.chart), args.work)
    write_report(args.report, tasks, args, started, took, problems, inprocess)
    print(f"compare: wrote {args.report} and {args.chart} in {took / 60:.1f} minutes")
    for m in problems:
        print("compare: check failed: " + m, file=sys.stderr)
    return 1 if problems or any(c.failure for x in tasks for c in x.commands) else 0


if __name__ == "__main__":
    sys.exit(main())
