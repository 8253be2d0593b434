#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# every finding fatal; the tool the end-to-end tests run is built the same way,
# and so is the replay of the fuzz seeds and kept inputs (a ctest of its own).
set -euo pipefail
dir=build-robust-asan
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_STATIC_RUNTIME=OFF \
  -DCMAKE_CXX_FLAGS="${CXXFLAGS:-} $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# A finding ends the process with 86, a status no run of the tool gives, so
# that a tool run under test fails its test instead of passing for an errno.
export ASAN_OPTIONS="exitcode=86:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
