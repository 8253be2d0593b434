#!/usr/bin/env python3
"""Whole-process figures of korvex-info against its floor.

Builds the release korvex-info, its floor (bench/info_floor.c: every file
read once, nothing else) and the generator (unless --no-build), writes 1,000
generated AY files next to a copy of the shared corpus (../shared/corpus,
when it is there), then times one run over all of them, text, -q and
--json and -q --shared, against the floor, alternating, and prints medians
and ratios. The targets: text and --json at most 1.2, --shared at most 2.

    python3 bench/run_info_bench.py             # everything, default runs
    python3 bench/run_info_bench.py --quick     # fewer runs
    python3 bench/run_info_bench.py --check     # one run each, no timing
    python3 bench/run_info_bench.py --maps 40000  # -q -m maps, then again over the maps
    python3 bench/run_info_bench.py --jobs 1    # korvex-info on one thread

With --maps N, N generated files are mapped with -q -m maps instead, each
round three runs: the maps new, the same run again over them, and the map
floor (bench/info_map_floor.c: every file read once and a file of its map's
size written, into an empty folder). The targets: new maps at most 1.5
times the floor, and the run over unchanged maps no slower than the first
(each map is compared with what it would write, and left as it is).
"""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from bench_runs import ROOT, alternating, build, run_once

GENERATED = 1000
MODES = [("text", []), ("-q", ["-q"]), ("--json", ["--json"]), ("-q --shared", ["-q", "--shared"])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--dir", help="where the files go (default: a temporary folder)")
    parser.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--quick", action="store_true", help="a fifth of the rounds")
    parser.add_argument("--check", action="store_true", help="one run each, no timing")
    parser.add_argument("--maps", type=int, metavar="N",
                        help="map N generated files, then map them again over their maps")
    parser.add_argument("--jobs", metavar="N", help="korvex-info's --jobs (default: its own)")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    if not args.no_build:
        build(args.build_dir, ["korvex-info", "korvex_info_floor", "korvex_info_map_floor",
                               "korvex_info_bench_input"])
    info = os.path.join(args.build_dir, "korvex-info")
    jobs = ["--jobs", args.jobs] if args.jobs else []
    floor = os.path.join(args.build_dir, "bench", "korvex_info_floor")
    map_floor = os.path.join(args.build_dir, "bench", "korvex_info_map_floor")
    generator = os.path.join(args.build_dir, "bench", "korvex_info_bench_input")
    top = tempfile.mkdtemp(prefix="korvex_info_bench_", dir=args.dir)
    rounds = 1 if args.check else max(5, args.rounds // 5) if args.quick else args.rounds
    rows = []
    if args.maps:
        try:
            time_maps([info] + jobs, map_floor, generator, top, args.maps, rounds)
        finally:
            shutil.rmtree(top, ignore_errors=True)
        return
    try:
        subprocess.run([generator, top, str(GENERATED)], check=True)
        corpus = sorted(glob.glob(os.path.join(args.corpus, "*.ay")))
        for path in corpus:
            shutil.copy(path, top)
        files = sorted(os.listdir(top))
        size = sum(os.path.getsize(os.path.join(top, f)) for f in files)
        # Every generated file is clean or warned, and the JSON loads.
        out = subprocess.run([info, "--json"] + files, cwd=top, check=True,
                             capture_output=True).stdout
        objects = [json.loads(line) for line in out.splitlines()]
        if len(objects) != len(files) or any("songs" not in o for o in objects):
            sys.exit("korvex-info --json did not give one object per file")
        run_once([floor] + files, top)
        if args.check:
            print(f"korvex-info and its floor read {len(files)} files ({size} bytes)",
                  file=sys.stderr)
            return
        for mode, options in MODES:
            argvs = {"info": [info] + jobs + options + files, "floor": [floor] + files}
            times = {"info": [], "floor": []}
            for who in alternating(rounds, argvs):
                times[who].append(run_once(argvs[who], top))
            i, f = (statistics.median(times[w]) * 1e3 for w in ("info", "floor"))
            rows.append((mode, i, f, i / f))
            print(f"{mode}: korvex-info {i:.2f} ms, floor {f:.2f} ms, ratio {i / f:.2f}",
                  file=sys.stderr)
    finally:
        os.chdir(ROOT)
        shutil.rmtree(top, ignore_errors=True)
    print(f"{len(files)} files ({len(corpus)} from the corpus, {GENERATED} generated), "
          f"{size} bytes, {rounds} runs each" + (f", --jobs {args.jobs}" if args.jobs else ""))
    print("| output | korvex-info ms | floor ms | ratio |")
    print("|---|---:|---:|---:|")
    for mode, i, f, ratio in rows:
        print(f"| {mode} | {i:.2f} | {f:.2f} | {ratio:.2f} |")


def time_maps(command, map_floor, generator, top, count, rounds):
    subprocess.run([generator, top, str(count)], check=True)
    files = sorted(os.listdir(top))
    maps = os.path.join(top, "maps")
    floor_maps = os.path.join(top, "floor-maps")
    argv = command + ["-q", "-m", "maps"] + files
    # The floor writes maps of the sizes korvex-info's have.
    os.mkdir(maps)
    run_once(argv, top)
    sizes = {f: os.path.getsize(os.path.join(maps, os.path.splitext(f)[0] + ".svg"))
             for f in files}
    if not os.path.exists(os.path.join(maps, "index.html")):
        sys.exit("korvex-info -m did not write index.html")
    floor_argv = [map_floor, "floor-maps"]
    for f in files:
        floor_argv += [f, str(sizes[f])]
    first, again, floor = [], [], []
    for _ in range(rounds):
        for folder in (maps, floor_maps):
            shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(folder)
        first.append(run_once(argv, top))
        again.append(run_once(argv, top))
        floor.append(run_once(floor_argv, top))
    if len(os.listdir(maps)) != len(files) + 1:
        sys.exit("korvex-info -m did not write one map per file and the index")
    f, a, m = (statistics.median(t) * 1e3 for t in (first, again, floor))
    print(f"{len(files)} files, -q -m maps, {rounds} runs each: new maps {f:.1f} ms, "
          f"over the maps {a:.1f} ms, floor {m:.1f} ms; new/floor {f / m:.2f} (target 1.5), "
          f"again/new {a / f:.2f} (target 1.0)")


if __name__ == "__main__":
    main()
