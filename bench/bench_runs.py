"""What both benchmark drivers share: the source tree, the release build of
the benchmark targets, one timed run, and a folder's files."""

import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir, targets):
    """Configures the Release build with the benchmark harness and builds targets."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKORVEX_BUILD_BENCH=ON", "-DKORVEX_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target"]
                   + targets, check=True, stdout=subprocess.DEVNULL)


def run_once(argv, directory, status_wanted=0):
    """Wall time in seconds of one run in directory, stdout to /dev/null (and
    stderr too when the run is to fail)."""
    os.chdir(directory)
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    if status_wanted != 0:
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    if os.waitstatus_to_exitcode(status) != status_wanted:
        sys.exit(f"{argv} failed with status {status}")
    return elapsed


def tree(directory):
    """Every file of directory (not below it), by name, with its bytes."""
    files = {}
    for entry in os.scandir(directory):
        with open(entry.path, "rb") as f:
            files[entry.name] = f.read()
    return files
