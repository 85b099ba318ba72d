#!/usr/bin/env bash
# Opens the desktop program on the sample image, or lists it when there is no display.
set -euo pipefail
bin=$1
sample=$2
if [ -x "$bin/brindlegui" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  cd "$sample" && exec "$bin/brindlegui" "$sample/sample.img"
fi
echo "no display: listing the sample image with brindle ls instead"
"$bin/brindle" ls -f ibm-3740 "$sample/sample.img"
