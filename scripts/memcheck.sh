#!/usr/bin/env bash
# Runs every unit test once under valgrind memcheck; any valgrind error or leak fails the script.
#
# The tests are built without sanitizers in MEMCHECK_BUILD (default build-memcheck). Each
# GoogleTest binary runs once with all its tests; every other test that ctest knows runs its own
# command, with the program under valgrind when it is one of the build's executables. Logs land
# in MEMCHECK_BUILD/memcheck/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MEMCHECK_BUILD:-$root/build-memcheck}
jobs=${MEMCHECK_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DISOKIT_WERROR=ON -DISOKIT_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$jobs"

exec python3 - "$build" "$jobs" <<'EOF'
import concurrent.futures, json, os, re, shutil, subprocess, sys

build, jobs = sys.argv[1], int(sys.argv[2])
logs = os.path.join(build, "memcheck")
shutil.rmtree(logs, ignore_errors=True)
os.makedirs(logs)
valgrind = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite,indirect,possible",
            "--errors-for-leak-kinds=definite,indirect,possible", "--num-callers=30", "--quiet"]

info = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                 capture_output=True, text=True).stdout)
runs, seen = [], set()
for test in info["tests"]:
    cmd = test.get("command")
    if not cmd:
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    cwd = props.get("WORKING_DIRECTORY", build)
    exe = os.path.realpath(cmd[0])
    if any(a.startswith("--gtest_filter") for a in cmd[1:]):
        # One run of the whole binary covers every test discovered in it.
        if exe in seen:
            continue
        seen.add(exe)
        name, cmd = os.path.basename(exe), [cmd[0]]
    else:
        name = test["name"]
    with open(exe, "rb") as f:
        elf = f.read(4) == b"\x7fELF"
    checked = elf and exe.startswith(os.path.realpath(build) + os.sep)
    if checked:
        cmd = valgrind + cmd
    runs.append((name + ("" if checked else " (not a program of this build: run as it stands)"), cwd, cmd))

def run(item):
    name, cwd, cmd = item
    log = os.path.join(logs, re.sub(r"[^A-Za-z0-9_.-]", "_", name.split(" ")[0]) + ".log")
    with open(log, "w") as out:
        rc = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
    return name, rc, log

failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for name, rc, log in pool.map(run, runs):
        print(f"memcheck: {'ok    ' if rc == 0 else 'FAILED'} {name}" + ("" if rc == 0 else f" (exit {rc}, {log})"))
        if rc != 0:
            failed.append(log)
for log in failed:
    print(f"== {log}")
    with open(log) as f:
        print("".join(f.readlines()[-60:]))
print(f"memcheck: {len(runs) - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
EOF
