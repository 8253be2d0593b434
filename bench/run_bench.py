"""Whole-process figures of korvex against the baseline.

Builds the release binary, the in-process benchmarks (korvex_bench), the
input generator and the baseline (unless --no-build), generates each case,
checks that korvex and the baseline leave the same bytes behind, then times
both side by side, alternating, and prints medians, their ratio, the page
faults of a run (wait4's minor and major faults), the system calls of one
run of each (strace -f -c) and the peak resident memory.

The real-collection run does the same over the shared corpus of real AY
files (--corpus DIR, by default ../shared/corpus beside the source tree),
one process per file, one file after the other, as a user does over an
archive: korvex is run once on each file, the baseline's plan is made from
what it wrote, and each round runs every file through both.

    python3 bench/run_bench.py                 # everything, default runs
    python3 bench/run_bench.py --quick         # fewer runs
    python3 bench/run_bench.py --korvex PATH   # time another korvex binary
    python3 bench/run_bench.py --cases corpus,typical
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from bench_runs import ROOT, alternating, build, median, run_measured, syscalls, tree

# Name, generator case, rounds (one korvex and one baseline run each).
CASES = [
    ("a typical: 3 songs, 6 blocks", "typical", 400),
    ("b 256 songs x 8 blocks <= 8 KiB", "songs", 40),
    ("c 256 songs share 10,000 blocks", "shared10000", 15),
    ("d 256 songs share 20,000 blocks", "shared20000", 15),
]
INPUT = "bench.ay"
# Rounds over the whole corpus, each running every file through both.
CORPUS_ROUNDS = 60
CORPUS = os.path.join(os.path.dirname(ROOT), "shared", "corpus")


def clean(directory, keep):
    for entry in os.scandir(directory):
        if entry.name not in keep:
            os.unlink(entry.path)


def peak_rss(launcher, argv, directory):
    """Peak resident KiB of one run, through the small launcher."""
    os.chdir(directory)
    done = subprocess.run([launcher] + argv, check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    return int(done.stderr.split()[-1])


def outputs(argv, work, keep):
    """What a run prints and the files it leaves; the files are removed."""
    os.chdir(work)
    printed = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
    files = {name: data for name, data in tree(work).items() if name not in keep}
    clean(work, keep)
    return printed, files


# A block's two lines as korvex writes them, at the start of a line.
PAIR = re.compile(rb"(?:(?<=\r\n)|^)CodeName=([^\r\n ]+)\r\nCodeAddress=([0-9]+)\r\n")


def plan_from_outputs(printed, files, ay_bytes, descriptor):
    """The baseline's plan for what korvex wrote for a real file: the console
    bytes, each block file found at an offset of the input that holds its
    bytes, and the descriptor as literal segments and block lists."""
    text = files[descriptor]
    plan = [b"korvex-plan 1\ndescriptor " + descriptor.encode() + b"\n",
            b"console %d\n" % len(printed) + printed + b"\n"]
    index = {}
    segments = []  # ("text", bytes) or ("list", [(file, address)])
    done = 0
    for pair in PAIR.finditer(text):
        name = pair.group(1).decode()
        if name not in files:
            return None
        if name not in index:
            offset = ay_bytes.find(files[name])
            if offset < 0:
                return None
            index[name] = len(index)
            plan.append(b"file %d %d %s\n" % (offset, len(files[name]), name.encode()))
        if pair.start() > done:
            segments.append(("text", text[done:pair.start()]))
        if not segments or segments[-1][0] != "list":
            segments.append(("list", []))
        segments[-1][1].append((index[name], int(pair.group(2))))
        done = pair.end()
    if done < len(text):
        segments.append(("text", text[done:]))
    for kind, value in segments:
        if kind == "text":
            plan.append(b"text %d\n" % len(value) + value + b"\n")
        else:
            plan.append(b"list %d\n" % len(value))
            plan.extend(b"%d %d\n" % entry for entry in value)
    plan.append(b"end\n")
    return b"".join(plan)


def measure(argvs, work, keep, rounds):
    """Alternating timed runs of both; each run's time and faults by name."""
    times = {who: [] for who in argvs}
    faults = {who: [] for who in argvs}
    for who in alternating(rounds, argvs):
        elapsed, faulted = run_measured(argvs[who], work)
        times[who].append(elapsed)
        faults[who].append(faulted)
        clean(work, keep)
    return times, faults


def generated_case(case, rounds, korvex, tools, top):
    work = os.path.join(top, case)
    os.mkdir(work)
    plan = os.path.join(top, case + ".plan")
    subprocess.run([tools["generator"], case, os.path.join(work, INPUT), plan], check=True)
    argvs = {"korvex": [korvex, INPUT], "baseline": [tools["baseline"], plan, INPUT]}
    mine, floor = (outputs(argvs[who], work, {INPUT}) for who in argvs)
    if mine != floor:
        sys.exit(f"{case}: korvex and the baseline wrote different bytes")
    times, faults = measure(argvs, work, {INPUT}, rounds)
    k, b = median(times["korvex"]), median(times["baseline"])
    row = {"files": len(mine[1]), "runs": rounds, "korvex": k, "baseline": b,
           "ratios": [x / y for x, y in zip(times["korvex"], times["baseline"])],
           "faults": tuple(median(faults[w]) for w in argvs)}
    row["calls"] = tuple(syscalls(argvs[w], work) for w in argvs)
    clean(work, {INPUT})
    row["rss"] = tuple(peak_rss(tools["launcher"], argvs[w], work) for w in argvs)
    clean(work, {INPUT})
    return row


def corpus_run(corpus, rounds, korvex, tools, top):
    """Every real file, one process each, through korvex and the baseline;
    a round's time is the sum over the files."""
    jobs = []
    for name in sorted(os.listdir(corpus)):
        if not name.lower().endswith(".ay"):
            continue
        work = os.path.join(top, "corpus", name)
        os.makedirs(work)
        shutil.copy(os.path.join(corpus, name), work)
        with open(os.path.join(work, name), "rb") as f:
            ay_bytes = f.read()
        mine = outputs([korvex, name], work, {name})
        descriptor = name[:name.rfind(".")] + ".INI"
        plan = plan_from_outputs(mine[0], mine[1], ay_bytes, descriptor) \
            if descriptor in mine[1] else None
        if plan is None:
            sys.exit(f"{name}: no baseline plan for what korvex wrote")
        plan_name = os.path.join(top, "corpus", name + ".plan")
        with open(plan_name, "wb") as f:
            f.write(plan)
        argvs = {"korvex": [korvex, name], "baseline": [tools["baseline"], plan_name, name]}
        if outputs(argvs["baseline"], work, {name}) != mine:
            sys.exit(f"{name}: korvex and the baseline wrote different bytes")
        jobs.append((work, name, argvs, len(mine[1])))
    if not jobs:
        sys.exit(f"no .ay files in {corpus}")
    totals = {"korvex": [], "baseline": []}
    faults = {"korvex": [[] for _ in jobs], "baseline": [[] for _ in jobs]}
    for round_ in range(rounds):
        round_times = {"korvex": 0.0, "baseline": 0.0}
        for j, (work, name, argvs, _) in enumerate(jobs):
            order = ("korvex", "baseline") if (round_ + j) % 2 == 0 else ("baseline", "korvex")
            for who in order:
                elapsed, faulted = run_measured(argvs[who], work)
                round_times[who] += elapsed
                faults[who][j].append(faulted)
                clean(work, {name})
        for who in totals:
            totals[who].append(round_times[who])
    calls = {"korvex": 0, "baseline": 0}
    for work, name, argvs, _ in jobs:
        for who in calls:
            counted = syscalls(argvs[who], work)
            calls[who] = -1 if counted < 0 or calls[who] < 0 else calls[who] + counted
            clean(work, {name})
    per_file = {who: sum(median(f) for f in faults[who]) / len(jobs) for who in faults}
    k, b = median(totals["korvex"]), median(totals["baseline"])
    return {"files": sum(job[3] for job in jobs), "inputs": len(jobs), "runs": rounds,
            "korvex": k, "baseline": b,
            "ratios": [x / y for x, y in zip(totals["korvex"], totals["baseline"])],
            "faults": (per_file["korvex"], per_file["baseline"]),
            "calls": (calls["korvex"], calls["baseline"]), "rss": None}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--korvex", help="the korvex binary to time (default: the build's)")
    parser.add_argument("--dir", help="where inputs and outputs go (default: a temporary one)")
    parser.add_argument("--corpus", default=CORPUS, help="the real AY files (default: %(default)s)")
    parser.add_argument("--quick", action="store_true", help="a fifth of the rounds")
    parser.add_argument("--cases", help="comma-separated generator cases to run, and corpus")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)

    if not args.no_build:
        build(args.build_dir, ["korvex", "korvex_bench", "korvex_bench_input", "korvex_baseline",
                               "korvex_peak_rss"])
    korvex = os.path.abspath(args.korvex or os.path.join(args.build_dir, "korvex"))
    tools = {name: os.path.join(args.build_dir, "bench", "korvex_" + name)
             for name in ("baseline", "peak_rss")}
    tools["generator"] = os.path.join(args.build_dir, "bench", "korvex_bench_input")
    tools["launcher"] = tools.pop("peak_rss")
    top = tempfile.mkdtemp(prefix="korvex_bench_", dir=args.dir)
    wanted = set(args.cases.split(",")) if args.cases else None

    rows = []
    try:
        if (wanted is None or "corpus" in wanted) and os.path.isdir(args.corpus):
            rounds = max(5, CORPUS_ROUNDS // 5) if args.quick else CORPUS_ROUNDS
            row = corpus_run(os.path.abspath(args.corpus), rounds, korvex, tools, top)
            title = f"real collection: {row['inputs']} files, one process each"
            rows.append((title, row))
            print(f"{title}: korvex {row['korvex'] * 1e3:.3f} ms, baseline "
                  f"{row['baseline'] * 1e3:.3f} ms, ratio {row['korvex'] / row['baseline']:.3f}",
                  file=sys.stderr)
        elif wanted and "corpus" in wanted:
            sys.exit(f"no corpus at {args.corpus}")
        for title, case, rounds in CASES:
            if wanted and case not in wanted:
                continue
            if args.quick:
                rounds = max(5, rounds // 5)
            row = generated_case(case, rounds, korvex, tools, top)
            rows.append((title, row))
            print(f"{title}: korvex {row['korvex'] * 1e3:.3f} ms, baseline "
                  f"{row['baseline'] * 1e3:.3f} ms, ratio {row['korvex'] / row['baseline']:.3f}",
                  file=sys.stderr)
    finally:
        os.chdir(ROOT)
        shutil.rmtree(top, ignore_errors=True)

    print(f"korvex: {korvex}")
    print("| case | files | runs | korvex ms | baseline ms | ratio | median of ratios "
          "| page faults korvex / baseline | syscalls korvex / baseline | extra "
          "| max RSS KiB korvex / baseline |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for title, r in rows:
        ck, cb = r["calls"]
        fk, fb = r["faults"]
        rss = f"{r['rss'][0]} / {r['rss'][1]}" if r["rss"] else "-"
        print(f"| {title} | {r['files']} | {r['runs']} | {r['korvex'] * 1e3:.3f} "
              f"| {r['baseline'] * 1e3:.3f} | {r['korvex'] / r['baseline']:.3f} "
              f"| {median(r['ratios']):.3f} | {fk:.1f} / {fb:.1f} | {ck} / {cb} | {ck - cb:+d} "
              f"| {rss} |")
    print("(real collection: times are a round over all its files; page faults are per file)")


if __name__ == "__main__":
    main()
