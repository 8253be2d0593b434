#!/usr/bin/env bash
# Builds the fuzz target of the whole run with clang, libFuzzer, ASan and
# UBSan, writes the seed corpus with the project's AY builder, and fuzzes for
# a bounded time. Any crash, sanitizer finding, leak or timeout fails the step;
# the input that caused it is left in build-robust-fuzz/artifacts.
set -euo pipefail
dir=build-robust-fuzz
seconds="${KORVEX_FUZZ_SECONDS:-60}"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_FUZZ=ON -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target korvex_fuzz korvex_fuzz_seeds
rm -rf "$dir/seeds" "$dir/corpus" "$dir/artifacts"
mkdir -p "$dir/seeds" "$dir/corpus" "$dir/artifacts"
"$dir/fuzz/korvex_fuzz_seeds" "$dir/seeds"
# New inputs go into the first directory, the scratch corpus; the seeds and
# the kept inputs are only read.
corpora=("$dir/corpus" "$dir/seeds")
[ -d fuzz/regressions ] && corpora+=(fuzz/regressions)
"$dir/fuzz/korvex_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${corpora[@]}" 2>"$dir/fuzz.log" \
  || { tail -n 80 "$dir/fuzz.log"; ls -l "$dir/artifacts"; exit 1; }
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$dir/fuzz.log" || true
