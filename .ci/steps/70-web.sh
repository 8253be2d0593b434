#!/usr/bin/env bash
# The web page: the web workflow (emscripten; npm ci fetches the zip library
# and the browser driver as web/package-lock.json pins them), then the
# browser test in headless Chromium against a native build of the same tree:
# every file of the corpus folder, the builder's damaged and hostile files,
# the examples and the kept fuzz inputs, through window.korvex.run and
# through the page's inputs and downloads, served from the folder that the
# release's korvex-web-VERSION.zip holds; and korvex and korvex-info out of
# memory in a build of little memory. The screenshots at two widths and the
# zips the page made stay in build-web/artifacts.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
dir=build-web
native=build-web-native
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rm -rf "$dir" && mkdir -p "$dir"
cmake --workflow --preset web >"$dir/workflow.log" 2>&1 || { cat "$dir/workflow.log"; exit 1; }
for f in index.html korvex.js korvex.wasm korvex-pack.js korvex-pack.wasm korvex-info.js \
  korvex-info.wasm page.js runner.js worker.js korvex.css fflate.js; do
  [ -f "$dir/web/$f" ] || { echo "web: the page lacks $f" >&2; exit 1; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
# The test serves the page as it ships: the folder of the release's zip.
(cd "$scratch" && cmake -E tar xf "$OLDPWD/$dir/korvex-web-${version}.zip")
page="$scratch/korvex-web-${version}"
echo "web: build-web/web built, and korvex-web-${version}.zip"

# The native programs, and the builder's files from the fuzz seed writer.
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_FAULT_INJECTION=OFF >/dev/null
cmake --build "$native" --target korvex korvex-pack korvex-info korvex_fuzz_seeds >/dev/null
mkdir -p "$scratch/builder"
"$native/fuzz/korvex_fuzz_seeds" "$scratch/builder"
inputs=("$scratch/builder" examples fuzz/regressions/round-trip fuzz/regressions/run)
[ -d ../shared/corpus ] && inputs+=(../shared/corpus)

# The same page with its memory ending at 32 MiB, for the runs out of memory.
small=build-web-small
cmake --preset web -B "$small" -DCMAKE_EXE_LINKER_FLAGS=-sMAXIMUM_MEMORY=33554432 >/dev/null
cmake --build "$small" >"$small/build.log" 2>&1 || { cat "$small/build.log"; exit 1; }

mkdir -p "$dir/artifacts"
node tests/web/browser_test.mjs --web "$page" --npm "$dir/npm" --native "$native" \
  --artifacts "$dir/artifacts" --inputs "${inputs[@]}" --small-memory "$small/web"
