#!/usr/bin/env python3
"""Whole-process figures of korvex-pack against its floor.

Builds the release binaries and the floor (unless --no-build), writes each
case's descriptor and block files as korvex writes them (rendered by
korvex_pack_bench_input from the tests' descriptor model), checks that
korvex-pack packs them into a file that korvex takes apart into the very
same descriptor and block files, then times korvex-pack and the floor side
by side, alternating, and prints medians and their ratio, the page faults
of a run (wait4's minor and major faults) and the system calls of one run
of each (strace -f -c).

    python3 bench/run_pack_bench.py             # everything, default runs
    python3 bench/run_pack_bench.py --quick     # fewer runs
    python3 bench/run_pack_bench.py --check     # only the checks, small cases, no timing
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from bench_runs import (ROOT, alternating, build, median, run_measured, run_once, syscalls,
                        tree)

# Name, case, rounds (one korvex-pack and one floor run each).
CASES = [
    ("a typical: 4 songs, 5 block files", "typical", 400),
    ("b 256 songs x 8 blocks", "songs", 60),
    ("c 256 songs share 1,000 blocks (11 MB descriptor)", "shared1000", 30),
    ("d 256 songs share 2,000 blocks (22 MB descriptor)", "shared2000", 20),
    ("e 256 songs share 4,000 blocks (45 MB descriptor)", "shared4000", 15),
    ("f 16 songs x 8 blocks, 127,628 bytes: near the format's reach", "far", 100),
    ("g tight: 40 songs of one block, 146,000 bytes: a compilation the reach barely holds",
     "tight", 100),
    ("h refused: 256 songs x 700 entries, a 7 MB descriptor", "refused", 20),
]
# Cases korvex-pack refuses, in one line; the floor then reads the same files
# and writes nothing.
REFUSED = {"refused"}
DESCRIPTOR = "tune.INI"




def make_case(generator, case, parts):
    """Writes the descriptor and block files of a case into parts; returns
    the number of block files."""
    made = subprocess.run([generator, case, parts], check=True, stdout=subprocess.PIPE)
    return int(made.stdout)




def splits_back(korvex, packed, parts, check):
    """korvex takes the packed file apart into the files it was packed from."""
    os.mkdir(check)
    shutil.copy(packed, os.path.join(check, "tune.ay"))
    subprocess.run([korvex, "tune.ay"], cwd=check, check=True, stdout=subprocess.DEVNULL)
    os.unlink(os.path.join(check, "tune.ay"))
    return tree(check) == tree(parts)




def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--dir", help="where inputs and outputs go (default: a temporary one)")
    parser.add_argument("--quick", action="store_true", help="a fifth of the rounds")
    parser.add_argument("--cases", help="comma-separated cases to run")
    parser.add_argument("--check", action="store_true",
                        help="check the small cases and the floor, one run each, no timing")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)

    if not args.no_build:
        build(args.build_dir, ["korvex", "korvex-pack", "korvex_pack_floor",
                               "korvex_pack_bench_input"])
    korvex = os.path.join(args.build_dir, "korvex")
    pack = os.path.join(args.build_dir, "korvex-pack")
    floor = os.path.join(args.build_dir, "bench", "korvex_pack_floor")
    generator = os.path.join(args.build_dir, "bench", "korvex_pack_bench_input")
    top = tempfile.mkdtemp(prefix="korvex_pack_bench_", dir=args.dir)
    wanted = set(args.cases.split(",")) if args.cases else None
    cases = CASES
    if args.check:
        cases = [(title, case, 1) for title, case, _ in CASES[:2]]
        cases.append(("256 songs share 100 blocks", "shared100", 1))

    rows = []
    try:
        for title, case, rounds in cases:
            if wanted and case not in wanted:
                continue
            if args.quick:
                rounds = max(5, rounds // 5)
            work = os.path.join(top, case)
            parts = os.path.join(work, "parts")
            os.makedirs(parts)
            files = make_case(generator, case, parts)
            descriptor_size = os.path.getsize(os.path.join(parts, DESCRIPTOR))
            packed = os.path.join(work, "packed.ay")
            if case in REFUSED:
                refusal = subprocess.run([pack, DESCRIPTOR, packed], cwd=parts,
                                         stderr=subprocess.PIPE)
                lines = refusal.stderr.decode("latin-1").splitlines()
                if refusal.returncode != 1 or len(lines) != 1 or os.path.exists(packed):
                    sys.exit(f"{case}: korvex-pack does not refuse in one line")
                size = 0
                argvs = {"pack": [pack, DESCRIPTOR, packed],
                         "floor": [floor, DESCRIPTOR, packed, "none"]}
            else:
                subprocess.run([pack, DESCRIPTOR, packed], cwd=parts, check=True)
                size = os.path.getsize(packed)
                if not splits_back(korvex, packed, parts, os.path.join(work, "check")):
                    sys.exit(f"{case}: korvex does not split the packed file into its parts")
                os.unlink(packed)
                argvs = {"pack": [pack, DESCRIPTOR, packed],
                         "floor": [floor, DESCRIPTOR, packed, str(size)]}
                run_once(argvs["floor"], parts)
                if os.path.getsize(packed) != size or sorted(os.listdir(work)) != [
                        "check", "packed.ay", "parts"]:
                    sys.exit(f"{case}: the floor does not leave {size} bytes in one file")
                os.unlink(packed)
            if args.check:
                print(f"{case}: korvex-pack's output splits back into its {files} block files "
                      f"and descriptor; the floor writes as much", file=sys.stderr)
                continue
            times = {"pack": [], "floor": []}
            faults = {"pack": [], "floor": []}
            for who in alternating(rounds, ("pack", "floor")):
                status = 1 if who == "pack" and case in REFUSED else 0
                elapsed, faulted = run_measured(argvs[who], parts, status)
                times[who].append(elapsed)
                faults[who].append(faulted)
                if os.path.exists(packed):
                    os.unlink(packed)
            calls = {}
            for who in argvs:
                status = 1 if who == "pack" and case in REFUSED else 0
                calls[who] = syscalls(argvs[who], parts, status)
                if os.path.exists(packed):
                    os.unlink(packed)
            p, f = (statistics.median(times[w]) * 1e3 for w in ("pack", "floor"))
            ratios = [x / y for x, y in zip(times["pack"], times["floor"])]
            rows.append((title, files, descriptor_size, size, rounds, p, f, p / f,
                         statistics.median(ratios), median(faults["pack"]),
                         median(faults["floor"]), calls["pack"], calls["floor"]))
            print(f"{title}: korvex-pack {p:.3f} ms, floor {f:.3f} ms, ratio {p / f:.3f}",
                  file=sys.stderr)
        true = shutil.which("true")
        spawn = statistics.median(run_once([true], top) for _ in range(50)) * 1e3
    finally:
        os.chdir(ROOT)
        shutil.rmtree(top, ignore_errors=True)

    if args.check:
        return
    print(f"korvex-pack: {pack}; starting a process costs {spawn:.3f} ms here")
    print("| case | block files | descriptor bytes | output bytes | runs | korvex-pack ms "
          "| floor ms | ratio | median of ratios | page faults korvex-pack / floor "
          "| syscalls korvex-pack / floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (title, files, dsize, size, rounds, p, f, ratio, mratio, fp, ff, cp, cf) in rows:
        print(f"| {title} | {files} | {dsize} | {size} | {rounds} | {p:.3f} | {f:.3f} "
              f"| {ratio:.3f} | {mratio:.3f} | {fp:g} / {ff:g} | {cp} / {cf} |")


if __name__ == "__main__":
    main()
