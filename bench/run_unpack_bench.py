#!/usr/bin/env python3
"""Whole-process figures of korvex-unpack against the README's former batch
recipe (a directory per file, korvex run in each on a copy).

Builds the release korvex and korvex-unpack and the generator (unless
--no-build), writes generated AY files next to a copy of the shared corpus
(../shared/corpus, when it is there) up to 958 files, checks that
korvex-unpack leaves in each directory what the recipe's korvex leaves
there (but the copy), then times, alternating:

  korvex-unpack -j W   against the recipe run by xargs -P W (W workers), and
  korvex-unpack -j 1   against the recipe's plain loop,

and prints medians and their ratios. The targets are ratios of at most 0.3.

    python3 bench/run_unpack_bench.py            # everything, default runs
    python3 bench/run_unpack_bench.py --quick    # fewer runs
    python3 bench/run_unpack_bench.py --check    # only the check, no timing
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from bench_runs import ROOT, alternating, build, run_once

FILES = 958
# The recipe, for one file: $1 the file, $2 the output folder, $3 korvex.
RECIPE = 'n=$(basename "$1"); d="$2/${n%.*}"; mkdir -p "$d" && cp "$1" "$d/" && ' \
         '(cd "$d" && "$3" "$n" >/dev/null) || echo "failed: $1"'
LOOP = 'out=$1; korvex=$2; shift 2; for f in "$@"; do ' + \
       RECIPE.replace('$1', '$f').replace('$2', '$out').replace('$3', '$korvex') + '; done'


def recipe_loop(korvex, out, files):
    return ["/bin/sh", "-c", LOOP, "sh", out, korvex] + files


def recipe_xargs(korvex, out, files, workers):
    # xargs reads the names from a file made once: no shell pipeline is timed.
    return ["/usr/bin/xargs", "-a", "names", "-d", "\n", "-P", str(workers), "-n", "1",
            "/bin/sh", "-c", RECIPE.replace('$2', out).replace('$3', korvex), "sh"]


def walk(directory):
    """Every file under directory, by its path there, with its bytes."""
    files = {}
    for folder, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--dir", help="where the files go (default: a temporary folder)")
    parser.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    parser.add_argument("--workers", type=int, default=15)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--quick", action="store_true", help="a fifth of the rounds")
    parser.add_argument("--check", action="store_true", help="only the check, no timing")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    if not args.no_build:
        build(args.build_dir, ["korvex", "korvex-unpack", "korvex_info_bench_input"])
    korvex = os.path.join(args.build_dir, "korvex")
    unpack = os.path.join(args.build_dir, "korvex-unpack")
    generator = os.path.join(args.build_dir, "bench", "korvex_info_bench_input")
    top = tempfile.mkdtemp(prefix="korvex_unpack_bench_", dir=args.dir)
    rounds = max(3, args.rounds // 5) if args.quick else args.rounds
    try:
        inputs = os.path.join(top, "in")
        os.mkdir(inputs)
        corpus = sorted(glob.glob(os.path.join(args.corpus, "*.ay")))
        subprocess.run([generator, inputs, str(FILES - len(corpus))], check=True)
        for path in corpus:
            shutil.copy(path, inputs)
        files = [os.path.join("in", f) for f in sorted(os.listdir(inputs))]
        with open(os.path.join(top, "names"), "w") as names:
            names.write("".join(f + "\n" for f in files))

        # The check: the same directories, but for the recipe's copies.
        subprocess.run([unpack, "-q", "-o", "a"] + files, cwd=top, check=True)
        subprocess.run(recipe_loop(korvex, "b", files), cwd=top, check=True)
        for f in files:
            os.unlink(os.path.join(top, "b", os.path.splitext(os.path.basename(f))[0],
                                   os.path.basename(f)))
        if walk(os.path.join(top, "a")) != walk(os.path.join(top, "b")):
            sys.exit("korvex-unpack and the recipe left different files")
        print(f"korvex-unpack and the recipe agree on {len(files)} files", file=sys.stderr)
        if args.check:
            return

        pairs = [
            (f"-j {args.workers} / xargs -P {args.workers}",
             [unpack, "-q", "-j", str(args.workers), "-o", "a"] + files,
             recipe_xargs(korvex, "b", files, args.workers)),
            ("-j 1 / the plain loop", [unpack, "-q", "-j", "1", "-o", "a"] + files,
             recipe_loop(korvex, "b", files)),
        ]
        rows = []
        for label, ours, theirs in pairs:
            times = {"ours": [], "theirs": []}
            for who in alternating(rounds, times):
                fresh(os.path.join(top, "a" if who == "ours" else "b"))
                times[who].append(run_once(ours if who == "ours" else theirs, top))
            o, t = (statistics.median(times[w]) * 1e3 for w in ("ours", "theirs"))
            rows.append((label, o, t, o / t))
            print(f"{label}: korvex-unpack {o:.1f} ms, recipe {t:.1f} ms, ratio {o / t:.3f}",
                  file=sys.stderr)
    finally:
        os.chdir(ROOT)
        shutil.rmtree(top, ignore_errors=True)
    print(f"{len(files)} files ({len(corpus)} from the corpus), {rounds} runs each, "
          f"{os.cpu_count()} processors")
    print("| korvex-unpack / recipe | korvex-unpack ms | recipe ms | ratio |")
    print("|---|---:|---:|---:|")
    for label, o, t, ratio in rows:
        print(f"| {label} | {o:.1f} | {t:.1f} | {ratio:.3f} |")


if __name__ == "__main__":
    main()
