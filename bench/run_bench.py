#!/usr/bin/env python3
"""Whole-process figures of korvex against the baseline.

Builds the release binary, the in-process benchmarks (korvex_bench), the
input generator and the baseline (unless --no-build), generates each case, checks that korvex and the baseline leave
the same bytes behind, then times both side by side, alternating, and
prints medians, their ratio, the system calls of one run of each (strace
-f -c) and the peak resident memory.

    python3 bench/run_bench.py                 # everything, default runs
    python3 bench/run_bench.py --quick         # fewer runs
    python3 bench/run_bench.py --korvex PATH   # time another korvex binary
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from bench_runs import ROOT, build, run_once, tree

# Name, generator case, rounds (one korvex and one baseline run each).
CASES = [
    ("a typical: 3 songs, 6 blocks", "typical", 400),
    ("b 256 songs x 8 blocks <= 8 KiB", "songs", 40),
    ("c 256 songs share 10,000 blocks", "shared10000", 15),
    ("d 256 songs share 20,000 blocks", "shared20000", 15),
]
INPUT = "bench.ay"




def clean(directory, keep):
    for entry in os.scandir(directory):
        if entry.name != keep:
            os.unlink(entry.path)




def peak_rss(launcher, argv, directory):
    """Peak resident KiB of one run, through the small launcher."""
    os.chdir(directory)
    done = subprocess.run([launcher] + argv, check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    return int(done.stderr.split()[-1])


def syscalls(argv, directory):
    """System calls of one run, counted by strace -f -c."""
    os.chdir(directory)
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name] + argv, check=True,
                       stdout=subprocess.DEVNULL)
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3] if len(fields) >= 5 else fields[2])
    return -1




def same_outputs(korvex, baseline, plan, work):
    """Both leave the same files with the same bytes and print the same."""
    outs = []
    for argv in ([korvex, INPUT], [baseline, plan, INPUT]):
        os.chdir(work)
        printed = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
        outs.append((printed, tree(work)))
        clean(work, INPUT)
    return outs[0] == outs[1], len(outs[0][1]) - 1


def median_ms(values):
    return statistics.median(values) * 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--korvex", help="the korvex binary to time (default: the build's)")
    parser.add_argument("--dir", help="where inputs and outputs go (default: a temporary one)")
    parser.add_argument("--quick", action="store_true", help="a fifth of the rounds")
    parser.add_argument("--cases", help="comma-separated generator cases to run")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)

    if not args.no_build:
        build(args.build_dir, ["korvex", "korvex_bench", "korvex_bench_input", "korvex_baseline",
                               "korvex_peak_rss"])
    korvex = os.path.abspath(args.korvex or os.path.join(args.build_dir, "korvex"))
    baseline = os.path.join(args.build_dir, "bench", "korvex_baseline")
    generator = os.path.join(args.build_dir, "bench", "korvex_bench_input")
    launcher = os.path.join(args.build_dir, "bench", "korvex_peak_rss")
    have_strace = shutil.which("strace") is not None
    top = tempfile.mkdtemp(prefix="korvex_bench_", dir=args.dir)
    wanted = set(args.cases.split(",")) if args.cases else None

    rows = []
    try:
        for title, case, rounds in CASES:
            if wanted and case not in wanted:
                continue
            if args.quick:
                rounds = max(5, rounds // 5)
            work = os.path.join(top, case)
            os.mkdir(work)
            plan = os.path.join(top, case + ".plan")
            subprocess.run([generator, case, os.path.join(work, INPUT), plan], check=True)
            same, files = same_outputs(korvex, baseline, plan, work)
            if not same:
                sys.exit(f"{case}: korvex and the baseline wrote different bytes")
            times = {"korvex": [], "baseline": []}
            argvs = {"korvex": [korvex, INPUT], "baseline": [baseline, plan, INPUT]}
            for round_ in range(rounds):
                order = ("korvex", "baseline") if round_ % 2 == 0 else ("baseline", "korvex")
                for who in order:
                    times[who].append(run_once(argvs[who], work))
                    clean(work, INPUT)
            calls, rss = {}, {}
            for who in argvs:
                calls[who] = syscalls(argvs[who], work) if have_strace else -1
                clean(work, INPUT)
                rss[who] = peak_rss(launcher, argvs[who], work)
                clean(work, INPUT)
            k, b = median_ms(times["korvex"]), median_ms(times["baseline"])
            ratios = [x / y for x, y in zip(times["korvex"], times["baseline"])]
            rows.append((title, files, rounds, k, b, k / b, statistics.median(ratios),
                         calls["korvex"], calls["baseline"], rss["korvex"], rss["baseline"]))
            print(f"{title}: korvex {k:.3f} ms, baseline {b:.3f} ms, ratio {k / b:.3f}",
                  file=sys.stderr)
    finally:
        os.chdir(ROOT)
        shutil.rmtree(top, ignore_errors=True)

    print(f"korvex: {korvex}")
    print("| case | files | runs | korvex ms | baseline ms | ratio | median of ratios "
          "| syscalls korvex | syscalls baseline | extra | max RSS KiB korvex / baseline |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (title, files, rounds, k, b, ratio, mratio, ck, cb, rk, rb) in rows:
        print(f"| {title} | {files} | {rounds} | {k:.3f} | {b:.3f} | {ratio:.2f} | {mratio:.2f} "
              f"| {ck} | {cb} | {ck - cb:+d} | {rk} / {rb} |")


if __name__ == "__main__":
    main()
