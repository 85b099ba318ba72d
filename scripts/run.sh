#!/usr/bin/env bash
# Opens the desktop program on the sample image, or lists it when there is no display.
# Both paths are made absolute first: the desktop program runs in the sample folder, so
# that the diskdefs there is the one it reads.
set -euo pipefail
bin=$(cd "$1" && pwd)
sample=$(cd "$2" && pwd)
if [ -x "$bin/brindlegui" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  cd "$sample"
  exec "$bin/brindlegui" "$sample/sample.img"
fi
echo "no display: listing the sample image with brindle ls instead"
"$bin/brindle" ls -f ibm-3740 "$sample/sample.img"
