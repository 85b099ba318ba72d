#!/usr/bin/env bash
# One version number: the project's (CMake) is the one the package's changelog names, the
# newest release of the AppStream metadata, and what `brindle --version` prints.
# Usage: version_test.sh VERSION SOURCE_DIR BRINDLE
set -uo pipefail
version=$1
source=$2
brindle=$3
passed=0
failed=0

expect() {
  local what=$1 found=$2
  if [ "$found" = "$version" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what says '$found', the project's version is '$version'"
  fi
}

expect "debian/changelog" "$(sed -n '1s/^brindle (\([^)]*\)).*/\1/p' "$source/debian/changelog")"
expect "the metainfo's newest release" \
  "$(grep -o -m1 '<release version="[^"]*"' "$source"/ui/*.metainfo.xml | sed 's/.*version="\(.*\)"/\1/')"
expect "brindle --version" "$("$brindle" --version | sed -n 's/^brindle //p')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
