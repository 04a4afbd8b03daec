"""mount_tasks.py -- `isokit mount` beside fuseiso and archivemount, for compare.py.

Every run of a command gets a mount of its own: mounted before the timing starts (except in the
mount row, which times the mount and a listing of its root), unmounted after it, so that neither
the server nor the kernel keeps anything from one run to the next. The peak memory of a mount row
is the server's (VmHWM of the process serving the mount point), not the command's.

Rows: mount + ls of the root; find; ls -lR; tar -cf - -C MOUNT . | cat; on the *big* corpus
(one 1 GiB file) RANDOM_READS reads of 4 KiB at random places. The limits beside them: the same
commands on the tree itself (the source, which an extraction gives back).
"""
import os
import shlex
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = ("fuseiso", "archivemount")
RANDOM_READS = 20000
PEER_SECONDS = 300
RANDOM_SEED = 7


class Mounter:
    """How one tool mounts an image at a point."""

    def __init__(self, name, argv):
        self.name = name
        self.argv = argv  # (image, point) -> the mount command

    def mount(self, image, point):
        os.makedirs(point, exist_ok=True)
        done = subprocess.run(self.argv(image, point), capture_output=True, text=True)
        if done.returncode != 0:
            return f"{self.name} could not mount: {done.stderr.strip()[:200]}"
        deadline = time.monotonic() + 30
        while not os.path.ismount(point):
            if time.monotonic() > deadline:
                return f"{self.name}: no mount at {point} after 30 s"
            time.sleep(0.01)
        return None


def mounters(isokit):
    return {
        "isokit": Mounter("isokit mount", lambda image, point: [isokit, "mount", image, point]),
        "fuseiso": Mounter("fuseiso", lambda image, point: ["fuseiso", image, point]),
        "archivemount": Mounter("archivemount", lambda image, point: ["archivemount", "-o", "readonly", image, point]),
    }


def holds_fuse_device(pid):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == "/dev/fuse" for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def server_pid(point):
    """The process whose command line names point and that holds /dev/fuse: the mount's server (a
    process that only watches over the mount, as fusermount3 or isokit's guard does, holds none)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as handle:
                words = handle.read().split(b"\0")
        except OSError:
            continue
        if os.fsencode(point) in words and int(entry) != os.getpid() and holds_fuse_device(entry):
            return int(entry)
    return None


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def unmount(point):
    """Unmounts point and waits for its server to end."""
    pid = server_pid(point)
    if os.path.ismount(point):
        subprocess.run(["fusermount3", "-u", point], capture_output=True)
    if os.path.ismount(point):
        subprocess.run(["fusermount3", "-u", "-z", point], capture_output=True)
    deadline = time.monotonic() + 30
    while pid is not None and os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/status") as status:
                if any(line.startswith("State:") and "Z" in line.split()[1] for line in status):
                    break
        except OSError:
            break
        time.sleep(0.01)


def mount_command_class(command_class):
    class MountCommand(command_class):
        """A command run on a fresh mount: mounter mounts image at point around each run."""

        def __init__(self, name, role, argv, mounter, image, point, times_mount=False, **kwargs):
            super().__init__(name, role, argv, **kwargs)
            self.mounter, self.image, self.point, self.times_mount = mounter, image, point, times_mount

        def run(self, work, record):
            unmount(self.point)
            os.makedirs(self.point, exist_ok=True)
            if not self.times_mount:
                problem = self.mounter.mount(self.image, self.point)
                if problem:
                    self.failure = problem
                    return
            before = len(self.peaks)
            super().run(work, record)
            pid = server_pid(self.point)
            peak = peak_kib(pid) if pid else None
            unmount(self.point)
            if record and len(self.peaks) > before and peak is not None:
                self.peaks[-1] = peak

    return MountCommand


def tasks(corpus, source, isokit, out, image, command_class, task_class, peers=PEERS):
    """The mount tasks of one corpus: the image every tool mounts, the tree it holds (source)."""
    MountCommand = mount_command_class(command_class)
    tools = mounters(isokit)
    os.makedirs(os.path.join(out, corpus), exist_ok=True)
    chosen = ["isokit", *peers]
    point = lambda tool: os.path.join(out, corpus, f"mnt-{tool}")  # noqa: E731
    listing = os.path.join(out, corpus, "mount-listing.txt")

    def row(name, timed, limit_argv, stdout=None):
        commands = []
        for tool in chosen:
            mounter = tools[tool]
            p = point(tool)
            argv = timed(p, mounter)
            # A peer that cannot finish in reasonable time fails its row instead of holding up the run.
            if tool != "isokit":
                argv = ["timeout", str(PEER_SECONDS)] + argv
            commands.append(MountCommand(f"{mounter.name}: {name}", "isokit" if tool == "isokit" else "peer", argv,
                                         mounter, image, p, times_mount=name == "mount + ls", stdout=stdout))
        limit = command_class(f"{name} of the tree (limit)", "limit", limit_argv, stdout=stdout)
        commands.append(limit)
        return task_class(corpus, f"mount: {name}", commands, limit.name)

    sh = lambda script, *args: ["sh", "-c", script, *args]  # noqa: E731
    if corpus == "big":
        big = "one gibibyte.bin"
        reads = lambda path: [sys.executable, os.path.join(HERE, "random_reads.py"), path, str(RANDOM_READS), str(RANDOM_SEED)]  # noqa: E731
        return [row(f"{RANDOM_READS} random 4 KiB reads", lambda p, m: reads(os.path.join(p, big)), reads(os.path.join(source, big)))]
    return [
        row("mount + ls", lambda p, m: sh(shlex.join(m.argv(image, p)) + " && ls " + shlex.quote(p)), ["ls", source], stdout=listing),
        row("find", lambda p, m: ["find", p], ["find", source], stdout=listing),
        row("ls -lR", lambda p, m: ["ls", "-lR", p], ["ls", "-lR", source], stdout=listing),
        row("tar | cat", lambda p, m: sh('tar -cf - -C "$0" . | cat', p), sh('tar -cf - -C "$0" . | cat', source)),
    ]


def verify(corpus, source, isokit, out, image, peers=PEERS):
    """Outside the timing: isokit's mount holds the source tree (diff -r); what each peer's shows,
    counted, for the report (a peer may leave entries out)."""
    problems, notes = [], []
    expected = sum(len(dirs) + len(files) for _, dirs, files in os.walk(source))
    for tool, mounter in mounters(isokit).items():
        if tool != "isokit" and tool not in peers:
            continue
        p = os.path.join(out, corpus, f"mnt-{tool}")
        unmount(p)
        problem = mounter.mount(image, p)
        if problem:
            problems.append(problem)
            continue
        try:
            found = sum(len(dirs) + len(files) for _, dirs, files in os.walk(p))
            if tool == "isokit":
                d = subprocess.run(["diff", "-r", "-q", source, p], capture_output=True)
                if d.returncode != 0 or found != expected:
                    problems.append("isokit mount differs from the source: " + d.stdout.decode(errors="replace")[:300])
            elif found != expected:
                notes.append(f"{corpus}: {mounter.name} shows {found} of the {expected} entries")
        finally:
            unmount(p)
    return problems, notes


def targets(tasks, med, add):
    """The mount goals: ahead of both peers on every row; tar through the mount within 2x isokit
    extract on meta and within 1.3x of tar of the tree on data; under 64 MiB on meta."""
    for corpus in dict.fromkeys(x.corpus for x in tasks if x.name.startswith("mount: ")):
        rows = [x for x in tasks if x.corpus == corpus and x.name.startswith("mount: ")]
        worst = None
        for x in rows:
            own = next((c for c in x.commands if c.role == "isokit" and not c.failure), None)
            peers = [c for c in x.commands if c.role == "peer"]
            if own is None or not peers:
                continue
            for peer in peers:
                ratio = own.median() / peer.median() if not peer.failure else 0.0
                if worst is None or ratio > worst[0]:
                    worst = (ratio, x.name[len("mount: "):], peer.name.split(":")[0])
        if worst:
            add(f"{corpus}: isokit mount ahead of fuseiso and archivemount on every row", worst[0] < 1.0,
                f"slowest row {worst[1]}: {worst[0]:.2f}x {worst[2]}'s time")
    tar_meta = med("meta", "mount: tar | cat", "isokit mount: tar | cat")
    extract_meta = med("meta", "extraction", "isokit extract")
    if tar_meta and extract_meta:
        add("meta: tar through the mount within 2x isokit extract", tar_meta / extract_meta <= 2.0, f"{tar_meta / extract_meta:.2f}x")
    tar_data = med("data", "mount: tar | cat", "isokit mount: tar | cat")
    tree_data = med("data", "mount: tar | cat", "tar | cat of the tree (limit)")
    if tar_data and tree_data:
        add("data: tar through the mount within 1.3x tar of the extracted tree", tar_data / tree_data <= 1.3,
            f"{tar_data / tree_data:.2f}x")
    peaks = [c.peak_mib() for x in tasks if x.corpus == "meta" and x.name.startswith("mount: ")
             for c in x.commands if c.role == "isokit" and not c.failure]
    if peaks:
        add("meta: isokit mount's server under 64 MiB", max(peaks) < 64.0, f"largest {max(peaks):.1f} MiB")
