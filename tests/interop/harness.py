"""harness.py -- what the interoperability scripts share: running programs, and running one case.

A case is a function of (isokit, work): the path of the isokit under test and a fresh work
directory. It raises Skip when it cannot run here (a peer is missing, the machine lacks room) and
AssertionError when isokit or a peer got something wrong. The work directory is removed when the
case passes or is skipped; when it fails it is kept for a look, unless the case asks otherwise.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77  # the exit status ctest is told means "skipped"


class Skip(Exception):
    pass


def need(*programs):
    for program in programs:
        if shutil.which(program) is None:
            raise Skip(f"{program} is not installed (make test installs the peers)")


def run(command, cwd=None):
    """Runs command; returns (exit code, standard output, standard error) as text."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, errors="replace")
    return done.returncode, done.stdout, done.stderr


def run_ok(command, cwd=None):
    code, out, err = run(command, cwd)
    if code != 0:
        raise AssertionError(f"{' '.join(command)} exited {code}\n{out}\n{err}")
    return out, err


def run_case(name, case, isokit, prefix, keep_on_failure=True):
    """Runs case(isokit, work) in a fresh work directory; the exit status for the script."""
    os.environ["LC_ALL"] = "C.UTF-8"
    os.environ["TZ"] = "UTC"
    work = tempfile.mkdtemp(prefix=f"{prefix}-{name}-")
    # Anything but a pass or a skip is a failure: an exception of another kind too, which
    # propagates with its traceback.
    keep = keep_on_failure
    try:
        case(os.path.abspath(isokit), work)
        keep = False
    except Skip as skip:
        keep = False
        print(f"skipped: {skip}")
        return SKIP
    except AssertionError as failure:
        print(f"FAILED {name}: {failure}", file=sys.stderr)
        if keep:
            print(f"(work directory kept: {work})", file=sys.stderr)
        return 1
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"passed {name}")
    return 0


def main(doc, cases, prefix):
    """`SCRIPT --isokit PATH CASE`: runs the case of that name from cases."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--isokit", required=True)
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    return run_case(args.case, cases[args.case], args.isokit, prefix)
