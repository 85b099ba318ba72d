#!/usr/bin/env bash
# Makes the sample image that `make run` opens: a new IBM 3740 image with a few small
# text and binary files put into it with the command-line tool.
set -euo pipefail
brindle=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/files"
printf 'Hello from Brindle.\r\nThis file came from the host.\r\n\x1a' >"$dir/files/HELLO.TXT"
printf '10 PRINT "HELLO"\r\n20 GOTO 10\r\n\x1a' >"$dir/files/LOOP.BAS"
# A small binary: every byte value twice over, then a CP/M-style record pad.
for i in 1 2; do for b in $(seq 0 255); do printf "\\$(printf %03o "$b")"; done; done >"$dir/files/BYTES.BIN"
head -c 5000 /dev/zero | tr '\0' 'A' >"$dir/files/BIG.ASM"
cp "$(dirname "$0")/../diskdefs" "$dir/diskdefs"
"$brindle" mkfs -f ibm-3740 "$dir/sample.img"
for f in HELLO.TXT LOOP.BAS BYTES.BIN BIG.ASM; do
  "$brindle" put -f ibm-3740 "$dir/sample.img" "$dir/files/$f"
done
echo "sample image: $dir/sample.img (format ibm-3740)"
