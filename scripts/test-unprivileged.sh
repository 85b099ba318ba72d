#!/usr/bin/env bash
# Builds and runs the test suite as an unprivileged user (nobody, or $BRINDLE_TEST_USER)
# on a copy of the committed tree that the user owns. Run as root; an ordinary user runs
# `make test` itself.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec make test WERROR=ON
fi
user=${BRINDLE_TEST_USER:-nobody}
scratch=$(mktemp -d /tmp/brindle-unprivileged.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
mkdir "$scratch/src" "$scratch/tmp" "$scratch/home"
git ls-files -z | tar --null -T - -cf - | tar -C "$scratch/src" -xf -
chown -R "$user" "$scratch/src" "$scratch/tmp" "$scratch/home"
echo "test-unprivileged: the suite as $user in $scratch/src"
runuser -u "$user" -- env HOME="$scratch/home" TMPDIR="$scratch/tmp" \
  make -C "$scratch/src" test WERROR=ON JOBS="$(nproc)"
