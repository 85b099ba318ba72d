#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree in OUTDIR, so that the tree a
# developer works in gets no build files, and checks it with lintian: any error or warning
# fails (one that has to stay goes, with its reason, into debian/brindle.lintian-overrides).
# Usage: deb.sh OUTDIR JOBS; the package lands in OUTDIR/brindle_VERSION_ARCH.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
jobs=$2
version=$(dpkg-parsechangelog -S Version)
stage=$out/brindle-$version

rm -rf "$out"
mkdir -p "$stage"
# The files of the source tree: those git keeps and new ones it does not ignore.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$stage"

log=$out/build.log
echo "deb: building the package in $stage (log: $log)"
if ! (cd "$stage" && dpkg-buildpackage -b -us -uc -j"$jobs") >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "deb: the package build failed; the whole log is $log"
  exit 1
fi

deb=$out/brindle_${version}_$(dpkg --print-architecture).deb
echo "deb: lintian"
# The .changes file names both packages, so the debug symbols are checked as well.
lintian --fail-on error,warning --display-info --pedantic "${deb%.deb}.changes"
echo "package: $deb"
