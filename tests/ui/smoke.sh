#!/usr/bin/env bash
# The desktop program driven as a person drives it, on a virtual X display with real mouse
# and key events (xdotool): open an image, sort the details by size, get the smallest file
# over a host file of that name answering No, delete the next two answering Yes, then check
# the image and the host folder on disk.
#   smoke.sh BRINDLEGUI BRINDLE
# Exit 77 (skipped) when there is no Xvfb or xdotool.
set -euo pipefail

gui=$1
cli=$2
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "smoke: $tool is not installed; skipped (scripts/deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
display=""
gui_pid=""
xvfb_pid=""
finish() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "smoke: FAIL: $*"
  exit 1
}

# A display of our own: the first free number from 90 up.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "smoke: no free display; skipped"; exit 77; }
export DISPLAY=$display
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "smoke: Xvfb did not start; skipped"; exit 77; }

# An 8-inch image with five files of different sizes; the host folder holds a c.txt of its own.
mkdir -p "$work/staging"
cd "$work/staging"
head -c 2000 /dev/zero | tr '\0' 'a' >a.txt
head -c 5000 /dev/zero | tr '\0' 'b' >b.com
head -c 100 /dev/zero | tr '\0' 'c' >c.txt
head -c 500 /dev/zero | tr '\0' 'd' >d.txt
head -c 1000 /dev/zero | tr '\0' 'e' >e.txt
"$cli" mkfs -f ibm-3740 "$work/disk.img" >/dev/null
for f in a.txt b.com c.txt d.txt e.txt; do
  "$cli" put -f ibm-3740 "$work/disk.img" "$f" >/dev/null
done
mkdir -p "$work/host"
printf 'HOST' >"$work/host/c.txt"

# The program starts in the host folder, so that its host side shows it.
cd "$work/host"
# Settings of its own: a window layout remembered from another run would move the controls.
export XDG_CONFIG_HOME=$work/config
QT_QPA_PLATFORM=xcb "$gui" "$work/disk.img" >"$work/gui.log" 2>&1 &
gui_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brindle GUI' | head -1) ||
  fail "the main window did not appear"
# No window manager: the window is put in the corner at a known size, and focused.
xdotool windowmove --sync "$window" 0 0
xdotool windowsize --sync "$window" 900 520
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true

click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; sleep 0.3; }
key() { xdotool key --window "$window" "$@"; sleep 0.3; }

# The details, sorted by a click on the Size column's title.
key ctrl+d
sleep 0.3
click 378 47
# The smallest file is c.txt: Return gets it, and its question is answered No.
click 300 63
key Return
box=$(timeout 5 xdotool search --sync --onlyvisible --name '^c\.txt$' | head -1) ||
  fail "no Overwrite? question for c.txt (the list was not sorted by size?)"
xdotool key --window "$box" alt+n
sleep 0.5
[ "$(cat "$work/host/c.txt")" = "HOST" ] || fail "c.txt on the host was replaced"
[ ! -e "$work/host/a.txt" ] || fail "a.txt was got: the first row was not the smallest file"

# The next two, d.txt and e.txt, deleted answering Yes.
click 300 77
click 300 91
xdotool keydown --window "$window" ctrl
click 300 77
xdotool keyup --window "$window" ctrl
key Delete
box=$(timeout 5 xdotool search --sync --onlyvisible --name '^Delete$' | head -1) || fail "no Delete question"
xdotool key --window "$box" alt+y
# The delete runs after the answer: wait for it (up to 10 s on a loaded machine), not a
# fixed time.
for _ in $(seq 100); do
  listed=$("$cli" ls -f ibm-3740 "$work/disk.img" | tr '\n' ' ')
  [ "$listed" = "00a.txt 00b.com 00c.txt " ] && break
  sleep 0.1
done
[ "$listed" = "00a.txt 00b.com 00c.txt " ] || fail "the image lists '$listed', not '00a.txt 00b.com 00c.txt '"
[ "$(ls "$work/host" | tr '\n' ' ')" = "c.txt " ] || fail "the host folder holds $(ls "$work/host")"
kill -0 "$gui_pid" 2>/dev/null || fail "the program ended on its own"
echo "smoke: passed"
