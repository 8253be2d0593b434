#!/usr/bin/env bash
# Release: the release workflow (Release build, tests, .deb and .tar.gz),
# then what the packages hold (the statically linked build, whose Depends is
# what it needs: nothing), the install rules with --prefix and with DESTDIR,
# the .deb installed into a scratch root and run from there, and the man page
# under man's warnings. Nothing is installed into the host.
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
for page in doc/korvex.1 doc/korvex-pack.1 doc/korvex-info.1 doc/korvex-unpack.1 \
  "$dir/korvex.1.gz" "$dir/korvex-pack.1.gz" "$dir/korvex-info.1.gz" "$dir/korvex-unpack.1.gz"; do
  man --warnings -l "$page" >/dev/null 2>"$scratch/man.log"
  [ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log"; fail "man warns about $page"; }
done
echo "man pages: no warnings"

files=(bin/korvex bin/korvex-pack bin/korvex-info bin/korvex-unpack share/man/man1/korvex.1.gz
  share/man/man1/korvex-pack.1.gz share/man/man1/korvex-info.1.gz share/man/man1/korvex-unpack.1.gz
  share/doc/korvex/README.md share/doc/korvex/copyright)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")

# The .deb: section, maintainer, contents, and a Depends that matches the
# binary: a fully static one needs no package at all.
deb="$dir/korvex_${version}_amd64.deb"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" != *localhost* && "$maintainer" == *@* ]] || fail "maintainer is '$maintainer'"
dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/deb.list"
for f in "${files[@]}"; do grep -qx "./usr/$f" "$scratch/deb.list" || fail "$deb lacks /usr/$f"; done
dpkg-deb -x "$deb" "$scratch/deb"
head -n 1 "$scratch/deb/usr/share/doc/korvex/copyright" | grep -q '^Format: ' \
  || fail "the copyright file is not in Debian's format"
for tool in korvex korvex-pack korvex-info korvex-unpack; do
  file -b "$scratch/deb/usr/bin/$tool" | grep -q 'statically linked' \
    || fail "the packaged $tool is not statically linked: $(file -b "$scratch/deb/usr/bin/$tool")"
done
depends=$(dpkg-deb -f "$deb" Depends)
[ -z "$depends" ] || fail "a static korvex needs no package, yet Depends: '$depends'"
echo "deb: section utils, maintainer $maintainer, static korvex, no Depends"

# The .tar.gz: the same files under its top folder.
tgz="$dir/korvex-${version}-Linux.tar.gz"
tar -tzf "$tgz" >"$scratch/tgz.list"
for f in "${files[@]}"; do
  grep -qx "korvex-${version}-Linux/$f" "$scratch/tgz.list" || fail "$tgz lacks $f"
done
mkdir -p "$scratch/tgz" && tar -xzf "$tgz" -C "$scratch/tgz"
cmp -s "$scratch/tgz/korvex-${version}-Linux/bin/korvex" "$scratch/deb/usr/bin/korvex" \
  || fail "the .tar.gz and the .deb hold different binaries"
echo "tar.gz: complete, the same static korvex"

# cmake --install honours --prefix, and DESTDIR below it.
cmake --install "$dir" --prefix "$scratch/prefix" >/dev/null
DESTDIR="$scratch/dest" cmake --install "$dir" --prefix /opt/korvex >/dev/null
for f in "${files[@]}"; do
  [ -f "$scratch/prefix/$f" ] || fail "--prefix: no $f"
  [ -f "$scratch/dest/opt/korvex/$f" ] || fail "DESTDIR: no $f"
done
echo "install: --prefix and DESTDIR honoured"

# The packaged korvex takes the example apart exactly as the build's own.
# dpkg installs it into a scratch root with a database of its own, so the
# host's packages and files stay as they were, however the step ends.
built="$PWD/$dir/korvex"
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null -i "$deb" >/dev/null || fail "dpkg cannot install $deb"
dpkg --root="$root" -s korvex 2>/dev/null | grep -q '^Status: install ok installed' \
  || fail "dpkg does not list korvex as installed in the scratch root"
packaged="$root/usr/bin/korvex"
man -M "$root/usr/share/man" -w korvex >/dev/null || fail "man does not find the installed page"
man -M "$root/usr/share/man" -w korvex-pack >/dev/null || fail "man does not find the installed korvex-pack page"
man -M "$root/usr/share/man" -w korvex-info >/dev/null || fail "man does not find the installed korvex-info page"
man -M "$root/usr/share/man" -w korvex-unpack >/dev/null || fail "man does not find the installed korvex-unpack page"
mkdir -p "$scratch/built" "$scratch/packaged"
cp examples/example.ay "$scratch/built/" && cp examples/example.ay "$scratch/packaged/"
(cd "$scratch/built" && "$built" example.ay >console.txt)
(cd "$scratch/packaged" && "$packaged" example.ay >console.txt)
# And each korvex-pack puts the split back together, into the same bytes.
(cd "$scratch/built" && "$built-pack" example.INI packed.ay)
(cd "$scratch/packaged" && "$packaged-pack" example.INI packed.ay)
# And each korvex-info describes the example alike.
(cd "$scratch/built" && "$built-info" --json example.ay >info.json)
(cd "$scratch/packaged" && "$packaged-info" --json example.ay >info.json)
# And each korvex-unpack takes it apart into a directory of its own.
(cd "$scratch/built" && "$built-unpack" -q -o parts example.ay)
(cd "$scratch/packaged" && "$packaged-unpack" -q -o parts example.ay)
diff -r "$scratch/built" "$scratch/packaged" || fail "the packaged korvex or korvex-pack differs"
[ "$(find "$scratch/packaged" -name '*.BIN' | wc -l)" -gt 0 ] || fail "the packaged korvex wrote no block"
[ -s "$scratch/packaged/packed.ay" ] || fail "the packaged korvex-pack wrote nothing"
[ -s "$scratch/packaged/info.json" ] || fail "the packaged korvex-info wrote nothing"
[ -s "$scratch/packaged/parts/example/example.INI" ] || fail "the packaged korvex-unpack wrote nothing"
echo "deb: installed into a scratch root, korvex, korvex-pack, korvex-info and korvex-unpack run from it"

# The web page's package: the web workflow's korvex-web-VERSION.zip holds
# the page, the three modules, the zip library and the licences in one folder.
cmake --workflow --preset web >"$dir/web-workflow.log" 2>&1 || { cat "$dir/web-workflow.log"; exit 1; }
webzip="build-web/korvex-web-${version}.zip"
[ -f "$webzip" ] || fail "no $webzip"
mkdir -p "$scratch/web" && (cd "$scratch/web" && cmake -E tar xf "$OLDPWD/$webzip")
for f in index.html korvex.css page.js runner.js worker.js fflate.js fflate-LICENSE.txt LICENSE \
  korvex.js korvex.wasm korvex-pack.js korvex-pack.wasm korvex-info.js korvex-info.wasm; do
  [ -f "$scratch/web/korvex-web-${version}/$f" ] || fail "$webzip lacks $f"
done
echo "web zip: $webzip holds the page, its three modules and the licences"
