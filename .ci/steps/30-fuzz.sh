#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan, writes their
# seed corpora with the project's own writers, and fuzzes each for a bounded
# share of the time: the whole run of korvex, the packer's descriptor reader
# and layout, the round trip of an AY file through korvex, the packer and
# korvex again, and korvex-info's description and renderings. Any crash,
# sanitizer finding, leak or timeout fails the step; the input that caused it
# is left in build-robust-fuzz/artifacts-TARGET, and once fixed is kept in the
# target's folder of fuzz/regressions.
set -euo pipefail
dir=build-robust-fuzz
seconds="${KORVEX_FUZZ_SECONDS:-60}"
share=$((seconds / 4))
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_FUZZ=ON -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target korvex_fuzz korvex_pack_fuzz korvex_round_trip_fuzz \
  korvex_info_fuzz korvex_fuzz_seeds korvex_pack_fuzz_seeds
rm -rf "$dir"/seeds* "$dir"/corpus* "$dir"/artifacts*
mkdir -p "$dir/seeds" "$dir/pack-seeds"
"$dir/fuzz/korvex_fuzz_seeds" "$dir/seeds"
"$dir/fuzz/korvex_pack_fuzz_seeds" "$dir/pack-seeds"

# Thousands of inputs run in one process: under a common limit of open
# files, any descriptor an input leaves open soon ends the run.
ulimit -n 1024

# fuzz TARGET MAX_LEN SEEDS KEPT: new inputs go into the first directory, the
# scratch corpus; the seeds and the kept inputs are only read. A folder of
# kept inputs that is missing fails the step.
fuzz() {
  local target=$1 max_len=$2 seeds=$3 kept=$4
  [ -d "$kept" ] || { echo "$target: no folder of kept inputs at $kept" >&2; exit 1; }
  mkdir -p "$dir/corpus-$target" "$dir/artifacts-$target"
  local corpora=("$dir/corpus-$target" "$seeds" "$kept")
  echo "$target: $share s"
  "$dir/fuzz/$target" -max_total_time="$share" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts-$target/" "${corpora[@]}" \
    2>"$dir/$target.log" || { tail -n 80 "$dir/$target.log"; ls -l "$dir/artifacts-$target"; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$dir/$target.log" || true
}

# Twice the read window and the descriptor buffer, so that their edges are
# fuzzed too; one seed is larger than the window.
fuzz korvex_fuzz 131072 "$dir/seeds" fuzz/regressions/run
# Room for a block of 65,535 bytes and one more.
fuzz korvex_pack_fuzz 70000 "$dir/pack-seeds" fuzz/regressions/pack
# The round trip reaches past the read window, and as far as a chain of
# pointers goes (some 196 KB).
fuzz korvex_round_trip_fuzz 200000 "$dir/seeds" fuzz/regressions/round-trip
# korvex-info's core over the same seeds: no crash, valid JSON on any input.
fuzz korvex_info_fuzz 131072 "$dir/seeds" fuzz/regressions/info
