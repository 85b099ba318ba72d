#!/usr/bin/env bash
# brindle mount through the kernel's FUSE: ordinary programs (cp, rsync, diff, find, ls,
# mv, rm, chmod, touch, df) on the mounted folder, and the image read by brindle itself
# afterwards. Where this machine cannot mount (no /dev/fuse, no fusermount3, a user who
# may not open /dev/fuse) the test says why and is skipped (exit 77).
#
#   mount_test.sh BRINDLE DISKDEFS
set -uo pipefail
export LC_ALL=C TZ=UTC

brindle=$1
defs=$2
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ -e /dev/fuse ] || skip "/dev/fuse is missing: no FUSE file system can be mounted here"
command -v fusermount3 >/dev/null || skip "fusermount3 is missing (Debian package fuse3)"
if ! { exec 3<>/dev/fuse; } 2>/dev/null; then
  skip "/dev/fuse can not be opened by $(id -un): $(ls -l /dev/fuse)"
fi
exec 3>&-

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-mount.XXXXXX")
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do fusermount3 -u -z "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect WHAT EXPECTED ACTUAL
expect() {
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

b() { "$brindle" "$@" -d "$defs"; }

# mount IMAGE DIR [OPTIONS...]: in the foreground, in the background of this shell.
mountpids=()
mountit() {
  local image=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  "$brindle" mount -d "$defs" "$@" --foreground "$image" "$dir" 2>"$dir.log" &
  local pid=$!
  for _ in $(seq 1 100); do
    if mountpoint -q "$dir"; then
      mounts+=("$PWD/$dir")
      mountpids+=("$pid")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "mount $image on $dir did not come up: $(cat "$dir.log")"
  return 1
}
# Unmounts and waits for the mount process to end.
# A mount process that does not end within 20 s is killed, so that a failed unmount ends
# the test instead of holding it until its timeout.
unmountit() {
  local dir=$1
  "$brindle" umount "$dir" || fail "umount $dir"
  for pid in "${mountpids[@]}"; do
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null
      fail "the mount of $dir did not end after umount"
    fi
    wait "$pid" 2>/dev/null
  done
  mountpids=()
}

# The tree that goes in: user area 0 at the top, area 3 as a folder.
mkdir -p src/3
head -c 20000 /dev/urandom >src/data.bin
printf 'first line\nsecond line\n' >src/readme.txt
: >src/empty.txt
head -c 128 /dev/urandom >src/rec.com
head -c 7777 /dev/urandom >src/3/odd.dat
head -c 40000 /dev/urandom >src/3/big.bin
touch -d '2001-02-03 04:05:06' src/readme.txt

# --- cp -r in and out, diff -r, find, ls -l, df, mv, rm, chmod ---
b mkfs -f ibm-3740 cp.img
mountit cp.img m -f ibm-3740 || exit 1
cp -r src/. m/ || fail "cp -r into the mount"
diff -r src m || fail "diff -r after cp -r in"
expect "find" "m
m/3
m/3/big.bin
m/3/odd.dat
m/data.bin
m/empty.txt
m/readme.txt
m/rec.com" "$(find m | sort)"
expect "ls -l sizes" "0 empty.txt
23 readme.txt
128 rec.com
20000 data.bin" "$(ls -l m | awk 'NR > 1 && !/^d/ { print $5, $9 }' | sort -n)"
mkdir out
cp -r m/. out/ || fail "cp -r out of the mount"
diff -r src out || fail "diff -r after cp -r out"
expect "df free" "$(b df -f ibm-3740 cp.img | sed -n 's/^Kilobytes .* \([0-9]*\) free$/\1/p')" \
  "$(df -k --output=avail m | tail -1 | tr -d ' ')"
mv m/rec.com m/3/ || fail "mv into user area 3"
rm m/empty.txt || fail "rm"
chmod a-w m/3/odd.dat || fail "chmod a-w"
expect "a write to an R/O file" "Permission denied" \
  "$( (echo x >>m/3/odd.dat) 2>&1 | sed 's/.*: //')"
expect "ls -l mode" "-r--r--r--" "$(stat -c %A m/3/odd.dat)"
expect "a name CP/M cannot hold" "Invalid argument" "$( (: >m/toolongname.txt) 2>&1 | sed 's/.*: //')"
unmountit m
expect "ls after unmount" "00data.bin
00readme.txt
03big.bin
03odd.dat
03rec.com" "$(b ls -f ibm-3740 cp.img '*' | grep -v '^\.' | sort)"
expect "attributes" "3:odd.dat R/O" "$(b attr -f ibm-3740 cp.img 3:odd.dat | tr -s ' ' | sed 's/ *$//')"
for f in data.bin readme.txt 3/big.bin 3/odd.dat; do
  name=${f/\//:}
  b get -f ibm-3740 cp.img "$name" got.bin || fail "get $name"
  cmp -s "src/$f" got.bin || fail "$name differs after unmount"
done
b get -f ibm-3740 cp.img 3:rec.com got.bin && cmp -s src/rec.com got.bin || fail "3:rec.com after mv"

# --- rsync -a in and out ---
if command -v rsync >/dev/null; then
  b mkfs -f ibm-3740 rs.img
  mountit rs.img r -f ibm-3740 || exit 1
  rsync -a src/ r/ || fail "rsync -a into the mount"
  diff -r src r || fail "diff -r after rsync in"
  rsync -a r/ rout/ || fail "rsync -a out of the mount"
  diff -r src rout || fail "diff -r after rsync out"
  unmountit r
else
  echo "NOTE: rsync is missing; its part is not run"
fi

# --- stamps: touch -d, ls -l dates (a DateStamper disk: its stamp file first) ---
b mkfs -f ibm-3740 st.img
head -c 1024 /dev/zero >stamps.dat
b put -f ibm-3740 st.img stamps.dat '!!!TIME&.DAT'
mountit st.img s -f ibm-3740 || exit 1
cp src/readme.txt s/ || fail "cp onto a stamped disk"
touch -d '1985-06-01 12:34:00' s/readme.txt || fail "touch -d"
expect "ls -l date" "1985-06-01 12:34" "$(ls -l --time-style='+%Y-%m-%d %H:%M' s/readme.txt | awk '{ print $6, $7 }')"
cp -p src/readme.txt s/kept.txt || fail "cp -p"
expect "cp -p date" "2001-02-03 04:05" "$(ls -l --time-style='+%Y-%m-%d %H:%M' s/kept.txt | awk '{ print $6, $7 }')"
unmountit s
expect "the stamp on the disk" "1985-06-01 12:34" \
  "$(b ls -l -f ibm-3740 st.img readme.txt | grep -o '1985-06-01 12:34' | head -1)"

# --- full disk: ENOSPC at the write; the directory full at the create ---
b mkfs -f ibm-3740 full.img
mountit full.img f -f ibm-3740 || exit 1
expect "a write past the disk's end" "No space left on device" \
  "$( (head -c 300000 /dev/zero >f/big.bin) 2>&1 | sed 's/.*: //')"
for i in $(seq 1 70); do (: >"f/e$i.txt") 2>/dev/null || break; done
expect "a full directory" "No space left on device" "$( (: >f/more.txt) 2>&1 | sed 's/.*: //')"
unmountit f
b ls -f ibm-3740 full.img >/dev/null || fail "the full image no longer lists"

# --- two writers at once, other programs, an unmount while a file is open ---
b mkfs -f ibm-3740 two.img
mountit two.img t -f ibm-3740 || exit 1
head -c 20000 /dev/urandom >one.bin
head -c 20000 /dev/urandom >other.bin
for i in 1 2 3 4; do cp one.bin "t/one$i.bin" & cp other.bin "t/two$i.bin" & done
wait_writers() { for j in $(jobs -p); do [[ " ${mountpids[*]} " == *" $j "* ]] || wait "$j"; done; }
wait_writers
for i in 1 2 3 4; do
  cmp -s one.bin "t/one$i.bin" || fail "writer one$i"
  cmp -s other.bin "t/two$i.bin" || fail "writer two$i"
done
# Two writers of one file: the file is one of them whole.
cat one.bin >t/same.bin & cat other.bin >t/same.bin &
wait_writers
cmp -s one.bin t/same.bin || cmp -s other.bin t/same.bin || fail "two writers of one file mixed their bytes"
# The command-line tool works on the mounted image; the mount sees its change.
printf 'from outside\n' >outside.txt
b put -f ibm-3740 two.img outside.txt || fail "put while mounted"
sleep 1.2
expect "a change by another program" "from outside" "$(cat t/outside.txt 2>&1)"
# The same size, other bytes: what the kernel read before is not served again.
printf 'from inside!\n' >inside.txt
b rm -f ibm-3740 two.img outside.txt && b put -f ibm-3740 two.img inside.txt 0:outside.txt || fail "rewrite while mounted"
expect "a rewrite by another program" "from inside!" "$(cat t/outside.txt 2>&1)"
exec 4>t/open.txt
printf 'still open' >&4
if "$brindle" umount t 2>umount.err; then
  fail "umount while a file is open succeeded"
  mountpids=()
  exec 4>&-
else
  expect "umount of a busy mount" "can not unmount t" "$(tail -1 umount.err)"
  exec 4>&-
  expect "the file once closed" "still open" "$(cat t/open.txt)"
  unmountit t
fi
b ls -f ibm-3740 two.img '*' >/dev/null || fail "ls after the two writers"
b get -f ibm-3740 two.img one3.bin got.bin && cmp -s one.bin got.bin || fail "one3.bin after unmount"

# --- a killed mount: the image as after the last close ---
b mkfs -f ibm-3740 kill.img
mountit kill.img k -f ibm-3740 || exit 1
cp src/data.bin k/closed.bin || fail "cp before the kill"
after_close=$(sha256sum <kill.img)
# A writer that holds its file open (a shell redirection would close it, which is a flush).
perl -e '$| = 1; open(F, ">", $ARGV[0]) or die; syswrite(F, "x" x 5000) == 5000 or die; print "written\n"; sleep 30' \
  k/open.bin >writer.out &
writer=$!
for _ in $(seq 1 100); do [ -s writer.out ] && break; sleep 0.05; done
expect "the writer" "written" "$(cat writer.out)"
kill -9 "${mountpids[0]}"
wait "${mountpids[0]}" 2>/dev/null
mountpids=()
kill "$writer"
wait "$writer" 2>/dev/null
fusermount3 -u -z k 2>/dev/null
expect "the image after the kill" "$after_close" "$(sha256sum <kill.img)"
b get -f ibm-3740 kill.img closed.bin got.bin && cmp -s src/data.bin got.bin || fail "closed.bin after the kill"

# --- read only: -o ro, and an image one may not write ---
cp cp.img ro.img
before=$(sha256sum ro.img)
mountit ro.img o -f ibm-3740 -o ro || exit 1
expect "a write to a read-only mount" "Read-only file system" "$( (: >o/new.txt) 2>&1 | sed 's/.*: //')"
cmp -s src/data.bin o/data.bin || fail "reading a read-only mount"
unmountit o
expect "the read-only image" "$before" "$(sha256sum ro.img)"

# --- text mode, user-area folders for every area, -f auto ---
b mkfs -f ibm-3740 text.img
printf 'a\r\nb\r\n\032\032' >crlf.txt
b put -f ibm-3740 text.img crlf.txt
mountit text.img x --text --user-dirs || exit 1
expect "--text reading" "$(printf 'a\nb\n' | od -c)" "$(od -c <x/00/crlf.txt)"
printf 'x\ny\n' >x/03/lf.txt || fail "--text writing"
expect "--user-dirs folders" "00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15" "$(ls x | tr '\n' ' ' | sed 's/ $//')"
unmountit x
expect "--text on the disk" "$(printf 'x\r\ny\r\n' | od -c | head -1)" \
  "$(b cat -f ibm-3740 text.img 3:lf.txt | head -c 6 | od -c | head -1)"

# --- -f auto and a container (-T): the format detected, the container's sectors ---
b convert -f ibm-3740 cp.img cp.dsk --to edsk >/dev/null || fail "convert to edsk"
mountit cp.dsk c -T edsk || exit 1
cmp -s src/data.bin c/data.bin || fail "reading a container through -f auto"
printf 'into the container\n' >c/new.txt || fail "writing a container"
unmountit c
expect "the container after unmount" "into the container" "$(b cat -T edsk -f ibm-3740 cp.dsk new.txt)"

# --- a hostile image: names a folder cannot hold are served escaped, read-only ---
b mkfs -f ibm-3740 bad.img
b put -f ibm-3740 bad.img src/readme.txt AXB.COM
for at in $(grep -abo AXB bad.img | cut -d: -f1); do
  printf '/' | dd of=bad.img bs=1 seek=$((at + 1)) conv=notrunc 2>/dev/null
done
mountit bad.img h -f ibm-3740 || exit 1
expect "an escaped name" 'a\x2fb.com' "$(ls h)"
cmp -s src/readme.txt 'h/a\x2fb.com' || fail "reading an escaped name"
expect "an escaped name's mode" "-r--r--r--" "$(stat -c %A 'h/a\x2fb.com')"
unmountit h

# --- failures before the mount is up: exit 1, the reason on the terminal ---
mkdir -p e
"$brindle" mount -d "$defs" -f nosuch cp.img e 2>err.txt
expect "unknown format exit" 1 $?
grep -q "no format is named 'nosuch'" err.txt || fail "unknown format text: $(cat err.txt)"
"$brindle" mount -d "$defs" -f ibm-3740 cp.img nofolder 2>err.txt
expect "missing folder exit" 1 $?
expect "missing folder text" "not a folder: nofolder" "$(cat err.txt)"
mountpoint -q e && fail "e was mounted"

# --- in the background by default ---
"$brindle" mount -d "$defs" -f ibm-3740 cp.img bg 2>/dev/null
mkdir -p bg
"$brindle" mount -d "$defs" -f ibm-3740 cp.img bg || fail "mount in the background"
mounts+=("$PWD/bg")
cmp -s src/data.bin bg/data.bin || fail "reading a background mount"
"$brindle" umount bg || fail "umount bg"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "mount tests passed"
