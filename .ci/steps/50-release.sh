#!/usr/bin/env bash
# Release: the release workflow (Release build, tests, .deb and .tar.gz),
# then what the packages hold, the install rules with --prefix and with
# DESTDIR, the installed .deb running, and the man page under man's warnings.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
dir=build-release
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "release: $*" >&2; exit 1; }

rm -rf "$dir" && mkdir -p "$dir"
cmake --workflow --preset release >"$dir/workflow.log" 2>&1 || { cat "$dir/workflow.log"; exit 1; }
grep -E 'tests passed|package: ' "$dir/workflow.log"

# The man page: nothing on stderr from man's warnings, for the source and
# for the compressed copy that is installed.
for page in doc/korvex.1 "$dir/korvex.1.gz"; do
  man --warnings -l "$page" >/dev/null 2>"$scratch/man.log"
  [ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log"; fail "man warns about $page"; }
done
echo "man page: no warnings"

files=(bin/korvex share/man/man1/korvex.1.gz share/doc/korvex/README.md)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")

# The .deb: section, computed shared-library dependencies, contents.
deb="$dir/korvex_${version}_amd64.deb"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "no computed Depends: '$depends'"
dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/deb.list"
for f in "${files[@]}"; do grep -qx "./usr/$f" "$scratch/deb.list" || fail "$deb lacks /usr/$f"; done
echo "deb: section utils, Depends: $depends"

# The .tar.gz: the same files under its top folder.
tgz="$dir/korvex-${version}-Linux.tar.gz"
tar -tzf "$tgz" >"$scratch/tgz.list"
for f in "${files[@]}"; do
  grep -qx "korvex-${version}-Linux/$f" "$scratch/tgz.list" || fail "$tgz lacks $f"
done
echo "tar.gz: complete"

# cmake --install honours --prefix, and DESTDIR below it.
cmake --install "$dir" --prefix "$scratch/prefix" >/dev/null
DESTDIR="$scratch/dest" cmake --install "$dir" --prefix /opt/korvex >/dev/null
for f in "${files[@]}"; do
  [ -f "$scratch/prefix/$f" ] || fail "--prefix: no $f"
  [ -f "$scratch/dest/opt/korvex/$f" ] || fail "DESTDIR: no $f"
done
echo "install: --prefix and DESTDIR honoured"

# The packaged korvex takes the example apart exactly as the build's own.
# It is installed for real when this runs as root and korvex is not
# installed already (a CI machine), else run from the unpacked package.
built="$PWD/$dir/korvex"
if [ "$(id -u)" = 0 ] && ! dpkg-query -W korvex >/dev/null 2>&1; then
  trap 'dpkg -r korvex >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  dpkg -i "$deb" >/dev/null
  packaged=/usr/bin/korvex
  man -w korvex >/dev/null || fail "man does not find the installed page"
  how="installed with dpkg -i"
else
  dpkg-deb -x "$deb" "$scratch/deb"
  packaged="$scratch/deb/usr/bin/korvex"
  how="unpacked with dpkg-deb -x"
fi
mkdir -p "$scratch/built" "$scratch/packaged"
cp examples/example.ay "$scratch/built/" && cp examples/example.ay "$scratch/packaged/"
(cd "$scratch/built" && "$built" example.ay >console.txt)
(cd "$scratch/packaged" && "$packaged" example.ay >console.txt)
diff -r "$scratch/built" "$scratch/packaged" || fail "the packaged korvex differs"
[ "$(find "$scratch/packaged" -name '*.BIN' | wc -l)" -gt 0 ] || fail "the packaged korvex wrote no block"
echo "deb: $how, korvex runs from it"
