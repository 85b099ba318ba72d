#!/usr/bin/env bash
# The built package, installed into a scratch root with dpkg -x, runs as installed: the
# files are where they belong, `brindle` reads the definitions library that came with it
# and makes, fills and lists an image, and `brindlegui` shows its main window offscreen.
# Usage: installed_test.sh DEBDIR PROBE_PLUGINS
#   DEBDIR holds brindle_VERSION_ARCH.deb; PROBE_PLUGINS is the folder with styles/ that
#   holds the shown-window probe built beside the tests.
set -uo pipefail
debdir=$(cd "$1" && pwd)
probe=$(cd "$2" && pwd)
version=$(sed -n '1s/^brindle (\([^)]*\)).*/\1/p' "$(dirname "$0")/../../debian/changelog")
deb=$debdir/brindle_${version}_$(dpkg --print-architecture).deb
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}

same() { [ "$1" = "$2" ] || { printf 'expected: %s\n   found: %s\n' "$2" "$1"; false; }; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
work=$scratch/work
mkdir -p "$root" "$work"
check "the package is $deb" test -f "$deb" || { echo "$passed passed, $failed failed"; exit 1; }
dpkg -x "$deb" "$root"

files=(
  usr/bin/brindle usr/bin/brindlegui
  usr/share/brindle/diskdefs usr/share/brindle/README.md
  usr/share/man/man1/brindle.1.gz usr/share/man/man1/brindlegui.1.gz
  usr/share/applications/brindlegui.desktop
  usr/share/icons/hicolor/scalable/apps/brindlegui.svg
  usr/share/bash-completion/completions/brindle
  usr/share/metainfo/io.github.brindle_cpm.brindle.metainfo.xml
  usr/share/doc/brindle/copyright usr/share/doc/brindle/changelog.gz
)
for f in "${files[@]}"; do check "installed: /$f" test -f "$root/$f"; done
check "the About window's licence is the system's GPL" \
  same "$(readlink "$root/usr/share/brindle/LICENSE")" "../common-licenses/GPL-3"
check "the metainfo validates" appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/io.github.brindle_cpm.brindle.metainfo.xml"
check "the desktop entry validates" desktop-file-validate "$root/usr/share/applications/brindlegui.desktop"
check "the completion registers for brindle" bash -c \
  "source /usr/share/bash-completion/bash_completion && source '$root/usr/share/bash-completion/completions/brindle' && complete -p brindle >/dev/null"

brindle=$root/usr/bin/brindle
cd "$work" || exit 1
check "brindle --version names the package's version" same "$("$brindle" --version)" "brindle $version"
library=$root/usr/share/brindle/diskdefs
check "brindle formats lists the installed library" \
  same "$("$brindle" formats)" "$(awk '$1 == "diskdef" { print $2 }' "$library")"
# The build tree's copy holds the same names; only a definition added to the installed
# file shows which of the two the program reads.
cp "$library" "$scratch/diskdefs.shipped"
printf 'diskdef installed-marker\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  skew 6\n  boottrk 2\n  os 2.2\nend\n' >>"$library"
check "brindle formats reads the installed file" same "$("$brindle" formats | tail -n 1)" "installed-marker"
cp "$scratch/diskdefs.shipped" "$library"

printf 'Hello from the package.\r\n\x1a' >HELLO.TXT
check "brindle mkfs" "$brindle" mkfs -f ibm-3740 disk.img
check "brindle put" "$brindle" put -f ibm-3740 disk.img HELLO.TXT
check "brindle ls" same "$("$brindle" ls -f ibm-3740 disk.img)" "00hello.txt"
check "brindle get brings the same bytes back" \
  bash -c "'$brindle' get -f ibm-3740 disk.img hello.txt back.txt && cmp -s HELLO.TXT back.txt"

# The probe is a style plugin: it prints the first window shown and ends the program.
shown=$(QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$probe QT_STYLE_OVERRIDE=brindleshownprobe \
  BRINDLE_PROBE_PICTURE=$debdir/installed-mainwindow.png timeout 60 "$root/usr/bin/brindlegui" disk.img 2>"$scratch/gui.err")
status=$?
check "brindlegui shows its main window offscreen (exit $status)" \
  same "$shown" 'shown: FrameForm "Brindle GUI  (ORVIK)"'
[ "$status" -eq 0 ] || cat "$scratch/gui.err"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
