#!/usr/bin/env bash
# The README's commands as a user pastes them: every ```sh and ```bash block
# of README.md, in order, pasted twice into one shell (bash -e) at the top of
# a scratch copy of the tree, as a fresh clone holds it, with ../shared
# beside it as beside this tree. Any command that fails fails the step; so
# does a README whose test command is not the one .ci/run runs. HOME is a
# scratch folder too, so that an install into ~/.local stays in the copy.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "readme: $*" >&2; exit 1; }

test_command=$(grep -m 1 -A 1 "^# The README's test command" .ci/run | tail -n 1)
grep -qxF "$test_command" README.md || fail "README.md lacks CI's test command: $test_command"

# The files a clone would hold: tracked or new, not ignored, still there.
clone="$scratch/korvex"
mkdir -p "$clone" "$scratch/home"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$clone"
[ ! -d ../shared ] || ln -s "$(cd ../shared && pwd)" "$scratch/shared"

# Each block is headed by an echo of where it stands and when it starts, so
# that a failure names its block and the log shows where the time goes.
awk -v file=README.md '
  /^```(sh|bash)[ \t]*$/ { inside = 1; printf "echo \"== %s:%d, paste $paste, at ${SECONDS} s\" >&2\n", file, NR + 1; next }
  inside && /^```/ { inside = 0; next }
  inside { print }
' README.md >"$scratch/blocks.sh"
[ -s "$scratch/blocks.sh" ] || fail "README.md has no sh block"
echo "readme: $(grep -c '^echo "== ' "$scratch/blocks.sh") blocks, pasted twice"
{
  echo 'paste=1'
  cat "$scratch/blocks.sh"
  echo 'paste=2'
  cat "$scratch/blocks.sh"
} >"$scratch/paste.sh"
(cd "$clone" && HOME="$scratch/home" bash -e "$scratch/paste.sh" >"$scratch/paste.log" 2>&1) ||
  { tail -n 60 "$scratch/paste.log" | tr -d '\r'; fail "a README command failed (the last == line names its block)"; }
grep '^== ' "$scratch/paste.log"
echo "readme: every block ran twice, in ${SECONDS} s"
