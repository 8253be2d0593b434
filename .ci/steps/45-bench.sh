#!/usr/bin/env bash
# The benchmark harness is built, so that it cannot rot, and run only as far
# as it checks itself: the generated inputs taken apart by korvex and by the
# baseline leave the same bytes, and each in-process benchmark runs once on
# the small case; korvex-pack's output for the small packing cases splits
# back into the files it was packed from, and its floor writes as much;
# korvex-info's JSON over the generated collection loads; korvex-unpack's
# directories hold what the README's former batch recipe wrote. No
# timing is judged here (bench/run_bench.py and run_pack_bench.py do that).
set -euo pipefail
dir=build-bench-ci
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "bench: $*" >&2; exit 1; }

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON -DKORVEX_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$dir" -j"$(nproc)" --target korvex korvex_bench korvex_bench_input \
  korvex_baseline korvex_peak_rss korvex-pack korvex_pack_floor korvex_pack_bench_input \
  korvex-info korvex_info_floor korvex_info_map_floor korvex_info_bench_input korvex-unpack

for case in typical songs shared100; do
  mkdir -p "$scratch/$case/korvex" "$scratch/$case/baseline"
  "$dir/bench/korvex_bench_input" "$case" "$scratch/$case/korvex/bench.ay" "$scratch/$case.plan"
  cp "$scratch/$case/korvex/bench.ay" "$scratch/$case/baseline/"
  (cd "$scratch/$case/korvex" && "$OLDPWD/$dir/korvex" bench.ay >console.txt)
  (cd "$scratch/$case/baseline" && "$OLDPWD/$dir/bench/korvex_baseline" "$scratch/$case.plan" \
    bench.ay >console.txt)
  diff -r "$scratch/$case/korvex" "$scratch/$case/baseline" >/dev/null \
    || fail "$case: korvex and the baseline wrote different bytes"
  echo "$case: korvex and the baseline agree ($(ls "$scratch/$case/korvex" | wc -l) files)"
done

"$dir/bench/korvex_peak_rss" "$dir/korvex" >/dev/null 2>"$scratch/rss.txt" || true
grep -qE '[0-9]+$' "$scratch/rss.txt" || fail "korvex_peak_rss reported nothing"
"$dir/bench/korvex_bench" --benchmark_filter='typical|BM_FindBlock/1000$' \
  --benchmark_min_time=0.001 >"$scratch/bench.txt" 2>&1 || { cat "$scratch/bench.txt"; fail "korvex_bench"; }
echo "korvex_bench: $(grep -c '^BM_' "$scratch/bench.txt") benchmarks ran"

python3 bench/run_pack_bench.py --no-build --build-dir "$dir" --check --dir "$scratch"
python3 bench/run_info_bench.py --no-build --build-dir "$dir" --check --dir "$scratch"
python3 bench/run_info_bench.py --no-build --build-dir "$dir" --check --maps 200 --dir "$scratch"
python3 bench/run_unpack_bench.py --no-build --build-dir "$dir" --check --dir "$scratch"
