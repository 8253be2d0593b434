"""What both benchmark drivers share: the source tree, the release build of
the benchmark targets, one timed run with its page faults, the system calls
of one run, and a folder's files."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir, targets):
    """Configures the Release build with the benchmark harness and builds targets."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKORVEX_BUILD_BENCH=ON", "-DKORVEX_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(min(8, os.cpu_count() or 2)),
                    "--target"] + targets, check=True, stdout=subprocess.DEVNULL)


def run_measured(argv, directory, status_wanted=0):
    """Wall time in seconds and minor page faults of one run in directory,
    stdout to /dev/null (and stderr too when the run is to fail). The faults
    are the child's own, from wait4."""
    os.chdir(directory)
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    if status_wanted != 0:
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    if os.waitstatus_to_exitcode(status) != status_wanted:
        sys.exit(f"{argv} failed with status {status}")
    return elapsed, usage.ru_minflt + usage.ru_majflt


def alternating(rounds, names):
    """The names one after the other, round after round, every other round
    in the reverse order, so that neither always runs on a warmer machine."""
    names = list(names)
    for round_ in range(rounds):
        yield from (names if round_ % 2 == 0 else names[::-1])


def run_once(argv, directory):
    """Wall time in seconds of one run in directory, stdout to /dev/null."""
    return run_measured(argv, directory)[0]


def syscalls(argv, directory, status_wanted=0):
    """System calls of one run, counted by strace -f -c; -1 without strace."""
    os.chdir(directory)
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        try:
            run = subprocess.run(["strace", "-f", "-c", "-o", out.name] + argv,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL if status_wanted else None)
        except FileNotFoundError:
            return -1
        if run.returncode != status_wanted:
            sys.exit(f"{argv} failed with status {run.returncode}")
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3] if len(fields) >= 5 else fields[2])
    return -1


def median(values):
    return statistics.median(values)


def tree(directory):
    """Every file of directory (not below it), by name, with its bytes."""
    files = {}
    for entry in os.scandir(directory):
        with open(entry.path, "rb") as f:
            files[entry.name] = f.read()
    return files
