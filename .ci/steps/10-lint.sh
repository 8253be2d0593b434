#!/usr/bin/env bash
# Formatting and lint: every C and C++ source is formatted as .clang-format
# says, and the tool's sources are clean under .clang-tidy.
set -euo pipefail
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
clang-format --dry-run --Werror "${sources[@]}"
echo "format: ${#sources[@]} files clean"

cmake -S . -B build-tidy -DKORVEX_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t tool < <(git ls-files 'src/*.cpp')
run-clang-tidy -quiet -p build-tidy "${tool[@]}" >build-tidy/tidy.log 2>&1 || { cat build-tidy/tidy.log; exit 1; }
echo "clang-tidy: ${#tool[@]} files clean"
