#!/usr/bin/env bash
# `make install PREFIX=DIR` as the README describes it: every file of its table "What goes
# where" (but the package's own) lands under the prefix, and the installed tree works
# wherever it lies, reading the library beside its own folder.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Its status is not asked: it also writes install_manifest.txt into the build folder,
# which an ordinary user running the suite of another's build may not write. The files
# below say whether it installed.
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 || true

# The table's first column, each backticked path; the package's own row is left out.
mapfile -t paths < <(sed -n '/^| Under the prefix | What |/,/^$/p' "$source/README.md" |
  grep -v 'the package only' | cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`')
check "the README's table names files" test "${#paths[@]}" -ge 10
for p in "${paths[@]}"; do check "installed: $p" test -e "$scratch/prefix/$p"; done
[ "$failed" -eq 0 ] || cat "$scratch/install.log"

# Moved elsewhere, the tree still reads its own library.
mv "$scratch/prefix" "$scratch/moved"
printf 'diskdef installed-marker\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  skew 6\n  boottrk 2\n  os 2.2\nend\n' \
  >>"$scratch/moved/share/brindle/diskdefs"
mkdir "$scratch/work"
check "the moved tree's brindle reads share/brindle/diskdefs beside its bin/" \
  bash -c "cd '$scratch/work' && '$scratch/moved/bin/brindle' formats | tail -n 1 | grep -qx installed-marker"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
