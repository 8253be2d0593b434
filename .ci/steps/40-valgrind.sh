#!/usr/bin/env bash
# The end-to-end tests with every run of the tool under valgrind: any memory
# error or definite leak makes valgrind end the tool with 99, which fails the
# test. A run-time error ends the process at once (_Exit), so memory still
# reachable then is expected and not counted.
set -euo pipefail
dir=build-robust-valgrind
# valgrind intercepts the allocator of the shared C library only.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_STATIC_RUNTIME=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
export KORVEX_TEST_WRAPPER="$(command -v valgrind) -q --error-exitcode=99 --leak-check=full \
--errors-for-leak-kinds=definite --show-leak-kinds=definite"
# The end-to-end tests of both programs, and one fault-injection sweep for
# the error paths.
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" \
  -R '^(E2e(Hostile|Example)?\.|PackE2e\.|UnpackE2e\.|FaultInjection\.EveryOperationOfAZeroLengthBlockRun$|UnpackCore\.FailsAsKorvexDoesInAZeroLengthBlockRun$)'
