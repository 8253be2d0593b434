#!/usr/bin/env bash
# Windows: the mingw workflow (cross build with MinGW-w64, unit tests under
# wine, .zip), what the .zip holds, then the end-to-end tests of a native
# build run against the packaged korvex.exe under wine: the same bytes on
# the console and in every file as on Linux.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export WINEDEBUG=-all
# wine turns arguments and file names into Windows ones with the locale's
# character set: UTF-8, like the tests' names.
export LC_ALL=C.UTF-8
dir=build-mingw
native=build-eco-e2e
scratch=$(mktemp -d)
fail() { echo "windows: $*" >&2; exit 1; }

# wine keeps its state in a prefix of this step's own, made afresh each time:
# every run starts as a new user's first one does, and ~/.wine is left alone.
export WINEPREFIX="$PWD/build-wine"
rm -rf "$WINEPREFIX"
# wine's server and services start once, detached from any test's output
# (ctest would wait for them after every test otherwise). The first start
# creates the prefix; only then can a server be told to stay (-p), and it
# must: a server that lingers for its default three seconds after its last
# client can exit just as the next test's wine connects, which then ends
# with status 1 and no output. So: create the prefix, wait for its server
# and services to end, start the server that stays until the trap stops it,
# and start the services under it.
wine wineboot </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1 || fail "wineserver -p did not start a server"
wine wineboot </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch" "$WINEPREFIX"' EXIT

rm -rf "$dir" && mkdir -p "$dir"
cmake --workflow --preset mingw >"$dir/workflow.log" 2>&1 || { cat "$dir/workflow.log"; exit 1; }
grep -E 'tests passed|package: ' "$dir/workflow.log"

# The .zip: the four programs, README.md, LICENSE and the man pages as
# text, in one folder.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
top="korvex-${version}-windows-x86_64"
(cd "$scratch" && cmake -E tar xf "$OLDPWD/$dir/$top.zip")
for f in korvex.exe korvex-pack.exe korvex-info.exe korvex-unpack.exe README.md LICENSE korvex.txt \
  korvex-pack.txt korvex-info.txt korvex-unpack.txt; do
  [ -f "$scratch/$top/$f" ] || fail "the .zip lacks $f"
done
for page in korvex.txt korvex-pack.txt korvex-info.txt korvex-unpack.txt; do
  grep -q $'^NAME\r$' "$scratch/$top/$page" || fail "$page is not the page as CR LF text"
  # No backspace overstrike nor any other control byte but the line ends.
  ! LC_ALL=C grep -q $'[\x01-\x09\x0b\x0c\x0e-\x1f\x7f]' "$scratch/$top/$page" \
    || fail "$page holds control bytes (backspace overstrikes?)"
done
echo "zip: korvex.exe, korvex-pack.exe, korvex-info.exe, korvex-unpack.exe, README.md, LICENSE and the four pages as text"

# The end-to-end tests, built for this machine, running the packaged exe.
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_FAULT_INJECTION=OFF >/dev/null
cmake --build "$native" --target korvex_tests >/dev/null
export KORVEX_TEST_BINARY="$scratch/$top/korvex.exe"
export KORVEX_PACK_TEST_BINARY="$scratch/$top/korvex-pack.exe"
export KORVEX_INFO_TEST_BINARY="$scratch/$top/korvex-info.exe"
export KORVEX_UNPACK_TEST_BINARY="$scratch/$top/korvex-unpack.exe"
export KORVEX_TEST_WRAPPER="$(command -v env) WINEDEBUG=-all $(command -v wine)"
export KORVEX_TEST_UNDER_WINE=1
ctest --test-dir "$native" -R '^(E2e(Hostile|Example)?|PackE2e|PackCompilation|InfoE2e|InfoCli|UnpackE2e)\.' -j"$(nproc)" --output-on-failure | grep -vE '^ +Start |Passed +[0-9.]+ sec$'
