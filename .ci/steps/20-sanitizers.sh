#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# every finding fatal; the tool the end-to-end tests run is built the same way,
# and so is the replay of the fuzz seeds and kept inputs (a ctest of its own).
# The flags and the sanitizers' options are the asan preset's (CMakePresets.json):
# a finding ends the process with 86, a status no run of the tool gives, so
# that a tool run under test fails its test instead of passing for an errno.
set -euo pipefail
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"
