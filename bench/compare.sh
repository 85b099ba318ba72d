#!/usr/bin/env bash
# Whole-command timings of brindle against the hardware limit for the same bytes.
#
#   bench/compare.sh [BUILD_DIR]     (default: build; RUNS=11 runs of each, at least 5;
#                                     ROWS=REGEX times only the rows whose command matches)
#
# Makes its own images in a temporary folder under $TMPDIR (or /tmp), then runs each
# brindle command and the plain command that moves the same bytes alternately, RUNS
# times each, and prints the medians and their ratio, with the peak memory of each
# brindle command (GNU time). The machine is noisy: read the ratios, not the times.
#
# The limits: `head -c N IMAGE` for a listing, N being the size of the directory in
# bytes (all a listing must read); `cat IMAGE` for a small image; `cp` of a file of the
# same size for get and put; `find | xargs -P N sha256sum` over the same files for a
# catalogue of 1000 floppy images. brindle put makes what it wrote durable before it reports
# success (fsync), so its ratio is also given against `cp` followed by `sync FILE`.
# Many files: `cp -r` of the same files (with `sync` where brindle makes them durable);
# rm is held to linear growth, 8 times the files at most 9 times the time; start-up is
# `brindle --version` against `/bin/true`; a container against the same disk raw.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
brindle=$build/bin/brindle
fill=$build/bin/brindle_bench_fill
benchdefs=$here/diskdefs
shipped=$here/../diskdefs
runs=${RUNS:-11}
(( runs >= 5 )) || { echo "compare: RUNS must be at least 5" >&2; exit 2; }
for tool in "$brindle" "$fill"; do
  [ -x "$tool" ] || { echo "compare: $tool is missing; build first (make build)" >&2; exit 2; }
done

hd=bench-hd512m   # 512 MB hard disk, 8192 directory entries, 512-byte sectors
fd=ibm-3740       # 8-inch floppy, 128-byte sectors, skew 6
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-compare.XXXXXX")
mwork=""
mounted=()
trap 'for m in "${mounted[@]}"; do fusermount3 -u -z "$m"; done; rm -rf "$work" $mwork' EXIT
cd "$work"

# The value of KEYWORD in definition NAME of a diskdefs file.
defvalue() {
  awk -v name="$2" -v key="$3" '
    $1 == "diskdef" { inside = ($2 == name) }
    inside && $1 == key { print $2; exit }' "$1"
}

echo "making images in $work ..." >&2
maxdir=$(defvalue "$benchdefs" "$hd" maxdir)
dirbytes=$((maxdir * 32))
"$brindle" mkfs -d "$benchdefs" -f "$hd" --dir-only dir.img
"$fill" "$hd" dir.img "$maxdir"
"$brindle" mkfs -d "$benchdefs" -f "$hd" --dir-only empty.img
head -c $((8 * 1024 * 1024)) /dev/urandom >file8m
cp empty.img get.img
"$brindle" put --force -d "$benchdefs" -f "$hd" get.img file8m DATA.BIN
# Half the directory taken by empty files first: every read and write call of the 8 MB
# file then looks its extent up past them.
"$brindle" mkfs -d "$benchdefs" -f "$hd" --dir-only half.img
"$fill" "$hd" half.img $((maxdir / 2)) 0
cp half.img gethalf.img
"$brindle" put --force -d "$benchdefs" -f "$hd" gethalf.img file8m DATA.BIN
"$brindle" mkfs -d "$shipped" -f "$fd" floppy.img
for i in $(seq 1 24); do
  head -c $((i * 600)) /dev/urandom >"part$i.txt"
  "$brindle" put -d "$shipped" -f "$fd" floppy.img "part$i.txt" "PART$i.TXT"
done
# An 8 MB disk with text files for detect, which weighs it against the whole library.
"$brindle" mkfs -d "$shipped" -f altairhd detect8m.img
for i in $(seq 1 24); do
  seq 1 $((i * 40)) | sed "s/^/a line of text $i: /" >"text$i.txt"
  "$brindle" put -d "$shipped" -f altairhd detect8m.img "text$i.txt" "TEXT$i.TXT"
done
# A floppy of text files for the definition search, which weighs every plausible geometry.
"$brindle" mkfs -d "$shipped" -f "$fd" search.img
for i in $(seq 1 12); do
  "$brindle" put -d "$shipped" -f "$fd" search.img "text$i.txt" "TEXT$i.TXT"
done
# The same 10 MB disk with the 8 MB file, raw and as an Extended DSK container.
cd10=bench-container-10m
"$brindle" mkfs -d "$benchdefs" -f "$cd10" raw10.img
"$brindle" put -d "$benchdefs" -f "$cd10" raw10.img file8m DATA.BIN
"$brindle" convert -d "$benchdefs" -f "$cd10" raw10.img edsk10.dsk --to edsk
"$brindle" convert -d "$benchdefs" -f "$cd10" raw10.img imd10.imd --to imd
# The same geometry for LibDsk's dsktrans, which reads a raw file only by a named one.
mkdir -p home
cat >home/.libdskrc <<'RC'
[bench10]
description=bench-container-10m
sides=alt
cylinders=100
heads=2
sectors=25
secbase=1
secsize=2048
datarate=HD
RC
# 8000 files in the 8192 entries for the long listings, and rm of 8000 against 1000.
"$brindle" mkfs -d "$benchdefs" -f "$hd" --dir-only dir8000.img
"$fill" "$hd" dir8000.img 8000
"$brindle" mkfs -d "$benchdefs" -f "$hd" --dir-only dir1000.img
"$fill" "$hd" dir1000.img 1000
# 1000 files of 4 KB on an 8 MB hard disk, in the image and on the host.
many=altairhd
mkdir many
for i in $(seq 1 1000); do head -c 4096 /dev/urandom >"many/f$i.dat"; done
"$brindle" mkfs -d "$shipped" -f "$many" manyempty.img
cp manyempty.img many.img
"$brindle" put -d "$shipped" -f "$many" many.img many/* 2>/dev/null
# A 1.44 MB floppy with a 1 MB file, raw and as an ImageDisk container.
imd=ibmpc-1440
head -c $((1024 * 1024)) /dev/urandom >file1m
"$brindle" mkfs -d "$shipped" -f "$imd" raw144.img
"$brindle" put -d "$shipped" -f "$imd" raw144.img file1m DATA.BIN
"$brindle" convert -d "$shipped" -f "$imd" raw144.img imd144.imd --to imd
# 1000 floppy images of 24 files each, each different in one free byte, for catalog.
mkdir floppies
for i in $(seq 1000 1999); do
  cp floppy.img "floppies/$i.img"
  printf '%s' "$i" | dd of="floppies/$i.img" bs=1 seek=250000 conv=notrunc status=none
done
sync

# Microseconds of one run of the command held in the named array, output discarded (the
# warnings of a listing of a short --dir-only image too).
elapsed=0
timed() {
  local -n command=$1
  local t0 t1
  t0=$EPOCHREALTIME
  "${command[@]}" >/dev/null 2>&1
  t1=$EPOCHREALTIME
  elapsed=$(( ${t1/./} - ${t0/./} ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Peak resident memory of a command in MB, or n/a without GNU time.
peak() {
  if [ ! -x /usr/bin/time ]; then echo "n/a"; return; fi
  /usr/bin/time -v -o mem.txt "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' mem.txt
}

# The commands, as arrays so that GNU time runs the program itself.
ls_hd=("$brindle" ls -d "$benchdefs" -f "$hd" dir.img)
head_dir=(head -c "$dirbytes" dir.img)
ls_fd=("$brindle" ls -d "$shipped" -f "$fd" floppy.img)
cat_fd=(cat floppy.img)
get_8m=("$brindle" get -d "$benchdefs" -f "$hd" get.img DATA.BIN out.bin)
put_8m=("$brindle" put --force -d "$benchdefs" -f "$hd" put.img file8m DATA.BIN)
get_8m_half=("$brindle" get -d "$benchdefs" -f "$hd" gethalf.img DATA.BIN out.bin)
put_8m_half=("$brindle" put --force -d "$benchdefs" -f "$hd" puthalf.img file8m DATA.BIN)
ls_raw10=("$brindle" ls -d "$benchdefs" -f "$cd10" raw10.img)
ls_edsk10=("$brindle" ls -d "$benchdefs" -f "$cd10" edsk10.dsk)
get_raw10=("$brindle" get -d "$benchdefs" -f "$cd10" raw10.img DATA.BIN out.bin)
get_edsk10=("$brindle" get -d "$benchdefs" -f "$cd10" edsk10.dsk DATA.BIN out.bin)
ls_imd10=("$brindle" ls -d "$benchdefs" -f "$cd10" imd10.imd)
get_imd10=("$brindle" get -d "$benchdefs" -f "$cd10" imd10.imd DATA.BIN out.bin)
conv_raw_edsk=("$brindle" convert -d "$benchdefs" -f "$cd10" raw10.img conv.dsk --to edsk)
trans_raw_edsk=(sh -c 'HOME=$PWD/home exec dsktrans -itype raw -otype edsk -format bench10 raw10.img conv.dsk >/dev/null 2>&1')
conv_imd_raw=("$brindle" convert -d "$benchdefs" -f "$cd10" imd10.imd conv.raw --to raw)
trans_imd_raw=(sh -c 'HOME=$PWD/home exec dsktrans -itype imd -otype raw -format bench10 imd10.imd conv.raw >/dev/null 2>&1')
# brindle convert makes OUT durable before it reports success, as put does: also against
# dsktrans followed by sync of what it wrote.
trans_raw_edsk_sync=(sh -c 'HOME=$PWD/home dsktrans -itype raw -otype edsk -format bench10 raw10.img conv.dsk >/dev/null 2>&1 && sync conv.dsk')
trans_imd_raw_sync=(sh -c 'HOME=$PWD/home dsktrans -itype imd -otype raw -format bench10 imd10.imd conv.raw >/dev/null 2>&1 && sync conv.raw')
cp_8m=(cp file8m copy.bin)
cp_sync_8m=(sh -c 'cp file8m copy.bin && sync copy.bin')
detect_8m=("$brindle" detect detect8m.img)
cat_8m=(cat detect8m.img)
search_fd=("$brindle" detect --search search.img)
cat_search_fd=(cat search.img)
search_8m=("$brindle" detect --search detect8m.img)
ls_l_8000=("$brindle" ls -l -d "$benchdefs" -f "$hd" dir8000.img)
ls_json_8000=("$brindle" ls --json -d "$benchdefs" -f "$hd" dir8000.img)
head_dir8000=(head -c "$dirbytes" dir8000.img)
head_fd=(head -c "$(( $(defvalue "$shipped" "$fd" maxdir) * 32 ))" floppy.img)
get_many=("$brindle" get -d "$shipped" -f "$many" many.img '*.*' outmany/)
get_many_sync=("$brindle" get --sync -d "$shipped" -f "$many" many.img '*.*' outmany/)
cp_many=(cp -r many copymany)
# Every file, then the folder: what get --sync flushes.
cp_many_sync=(sh -c 'cp -r many copymany && sync copymany/* copymany')
put_many=("$brindle" put -d "$shipped" -f "$many" putmany.img many/*)
rm_8000=("$brindle" rm --force -d "$benchdefs" -f "$hd" rm8000.img '*.*')
rm_1000=("$brindle" rm --force -d "$benchdefs" -f "$hd" rm1000.img '*.*')
version=("$brindle" --version)
true_=(/bin/true)
ls_raw144=("$brindle" ls -d "$shipped" -f "$imd" raw144.img)
ls_imd144=("$brindle" ls -d "$shipped" -f "$imd" imd144.imd)
get_raw144=("$brindle" get -d "$shipped" -f "$imd" raw144.img DATA.BIN out.bin)
get_imd144=("$brindle" get -d "$shipped" -f "$imd" imd144.imd DATA.BIN out.bin)
fresh() {
  rm -rf out.bin copy.bin outmany copymany conv.dsk conv.raw catalog.sqlite catalog.sqlite-wal catalog.sqlite-shm
  cp empty.img put.img; cp half.img puthalf.img; cp manyempty.img putmany.img
  cp dir8000.img rm8000.img; cp dir1000.img rm1000.img
}
cores=$(nproc)
catalog_1000=("$brindle" catalog -d "$shipped" -j "$cores" --db catalog.sqlite floppies)
sha256_1000=(sh -c "find floppies -type f -print0 | xargs -0 -P $cores -n $((1000 / cores + 1)) sha256sum")

# compare LABEL LIMIT-LABEL COMMAND LIMIT TARGET (COMMAND and LIMIT name arrays): RUNS of
# each, alternating which goes first; TARGET is the ratio to meet, or -.
rows=()
verdicts=()
compare() {
  local label=$1 limitlabel=$2 cmd=$3 limit=$4 target=$5 i a=() b=()
  [[ -z ${ROWS:-} || $label =~ $ROWS ]] || return 0
  for ((i = 0; i < runs; i++)); do
    if (( i % 2 == 0 )); then
      fresh; timed "$cmd"; a+=("$elapsed"); fresh; timed "$limit"; b+=("$elapsed")
    else
      fresh; timed "$limit"; b+=("$elapsed"); fresh; timed "$cmd"; a+=("$elapsed")
    fi
  done
  local ma mb ratio mem verdict=""
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
  ratio=$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", a / b }')
  fresh
  local -n argv=$cmd
  mem=$(peak "${argv[@]}")
  if [ "$target" != "-" ]; then
    verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t) ? "met" : "MISSED" }')
    verdicts+=("$label within ${target}x of $limitlabel: $verdict ($ratio)")
  fi
  rows+=("$(printf '%-30s %9.2f | %-24s %9.2f | %6s | %-6s | %7s' "$label" "$(awk -v v="$ma" 'BEGIN { print v / 1000 }')" \
    "$limitlabel" "$(awk -v v="$mb" 'BEGIN { print v / 1000 }')" "$ratio" "${target/-/}" "$mem")")
}

echo "timing, $runs runs each ..." >&2
compare "ls, $maxdir entries" "head -c $dirbytes IMAGE" ls_hd head_dir 3
compare "ls -l, 8000 files" "head -c $dirbytes IMAGE" ls_l_8000 head_dir8000 2
compare "ls --json, 8000 files" "head -c $dirbytes IMAGE" ls_json_8000 head_dir8000 2
compare "ls, ibm-3740 floppy" "head -c DIRECTORY" ls_fd head_fd 1.3
compare "ls, ibm-3740 floppy" "cat IMAGE" ls_fd cat_fd -
compare "brindle --version" "/bin/true" version true_ 1.3
compare "get '*.*', 1000 files" "cp -r" get_many cp_many 1.5
compare "get --sync '*.*', 1000 files" "cp -r + sync" get_many_sync cp_many_sync 1.5
compare "put, 1000 files" "cp -r + sync" put_many cp_many_sync 1.5
compare "rm '*.*', 8000 files" "rm '*.*', 1000 files" rm_8000 rm_1000 9
compare "get, 8 MB file" "cp 8 MB" get_8m cp_8m 1.2
compare "put, 8 MB file" "cp 8 MB" put_8m cp_8m 2
compare "put, 8 MB file" "cp 8 MB + sync FILE" put_8m cp_sync_8m 2
compare "get, 8 MB, $((maxdir / 2)) files before" "cp 8 MB" get_8m_half cp_8m -
compare "put, 8 MB, $((maxdir / 2)) files before" "cp 8 MB + sync FILE" put_8m_half cp_sync_8m -
compare "detect, library, 8 MB image" "cat IMAGE" detect_8m cat_8m -
detect_ms=$(printf '%s\n' "${rows[@]}" | awk -F'|' '/^detect/ { split($1, f, " "); print f[length(f)] }')
[ -z "$detect_ms" ] ||
  verdicts+=("detect over the library on an 8 MB image within 100 ms: $(awk -v t="$detect_ms" 'BEGIN { print (t <= 100) ? "met" : "MISSED" }') ($detect_ms ms)")
compare "detect --search, floppy" "cat IMAGE" search_fd cat_search_fd -
compare "detect --search, 8 MB image" "cat IMAGE" search_8m cat_8m -
for row in "floppy:a floppy:2000" "8 MB image:an 8 MB image:10000"; do
  what=${row#*:}
  search_ms=$(printf '%s\n' "${rows[@]}" | awk -F'|' -v name="detect --search, ${row%%:*}" \
    'index($1, name) == 1 { split($1, f, " "); print f[length(f)] }')
  [ -z "$search_ms" ] || verdicts+=("detect --search on ${what%%:*} within ${row##*:} ms: $(awk -v t="$search_ms" -v l="${row##*:}" \
    'BEGIN { print (t <= l) ? "met" : "MISSED" }') ($search_ms ms)")
done
compare "ls, EDSK container" "ls, same disk raw" ls_edsk10 ls_raw10 1.1
compare "get, 8 MB from EDSK" "get, same disk raw" get_edsk10 get_raw10 1.1
compare "ls, IMD container" "ls, same disk raw" ls_imd10 ls_raw10 1.1
compare "get, 8 MB from IMD" "get, same disk raw" get_imd10 get_raw10 1.1
if command -v dsktrans >/dev/null; then
  compare "convert, raw to EDSK" "dsktrans, the same" conv_raw_edsk trans_raw_edsk 1.0
  compare "convert, raw to EDSK" "dsktrans + sync FILE" conv_raw_edsk trans_raw_edsk_sync 1.0
  compare "convert, IMD to raw" "dsktrans, the same" conv_imd_raw trans_imd_raw 1.0
  compare "convert, IMD to raw" "dsktrans + sync FILE" conv_imd_raw trans_imd_raw_sync 1.0
fi

# brindle mount: the same 8 MB file copied in and out through a mounted folder, against
# cp in a tmpfs, and ls -l of a 1024-file folder against brindle ls -l of it. The images
# the mounts serve lie in that tmpfs too, so both sides write to memory. "cold": the image
# file is touched first, so the mount reads the directory and the file afresh and the
# kernel keeps nothing of what it read; "warm": read again, unchanged.
mount_rows() {
  local shm=/dev/shm
  if [ "$(stat -f -c %T "$shm" 2>/dev/null)" != tmpfs ]; then
    echo "compare: no tmpfs at $shm; the mount rows are left out" >&2
    return
  fi
  if ! command -v fusermount3 >/dev/null || ! { exec 3<>/dev/fuse; } 2>/dev/null; then
    echo "compare: FUSE is not usable here (/dev/fuse, fusermount3); the mount rows are left out" >&2
    return
  fi
  exec 3>&-
  mwork=$(mktemp -d "$shm/brindle-compare-mount.XXXXXX")
  cp empty.img "$mwork/in.img"
  cp get.img "$mwork/get.img"
  "$brindle" mkfs -d "$benchdefs" -f "$hd" --dir-only "$mwork/ls.img"
  "$fill" "$hd" "$mwork/ls.img" 1024
  local m
  for m in in get ls; do
    mkdir "$mwork/$m"
    "$brindle" mount --force -d "$benchdefs" -f "$hd" "$mwork/$m.img" "$mwork/$m" 2>/dev/null
    mounted+=("$mwork/$m")
  done
  mount_in=(cp file8m "$mwork/in/data.bin")
  mount_out=(sh -c "touch '$mwork/get.img' && cp '$mwork/get/data.bin' out.bin")
  mount_out_warm=(cp "$mwork/get/data.bin" out.bin)
  tmpfs_cp=(cp file8m "$mwork/copy.bin")
  # The same shell and touch before the copy, so that only the copies differ.
  tmpfs_cp_touched=(sh -c "touch '$mwork/get.img' && cp file8m '$mwork/copy.bin'")
  mount_ls=(ls -l "$mwork/ls")
  brindle_ls_1k=("$brindle" ls -l -d "$benchdefs" -f "$hd" "$mwork/ls.img")
  compare "mount: cp 8 MB in" "cp 8 MB, tmpfs" mount_in tmpfs_cp 2
  compare "mount: cp 8 MB out, cold" "touch + cp 8 MB, tmpfs" mount_out tmpfs_cp_touched 2
  compare "mount: cp 8 MB out, warm" "cp 8 MB, tmpfs" mount_out_warm tmpfs_cp -
  compare "mount: ls -l, 1024 files" "brindle ls -l, same disk" mount_ls brindle_ls_1k 2
}
if [[ -z ${ROWS:-} || mount =~ $ROWS ]]; then mount_rows; fi
compare "ls, ImageDisk 1.44 MB" "ls, same disk raw" ls_imd144 ls_raw144 1.1
compare "get, 1 MB from ImageDisk" "get, same disk raw" get_imd144 get_raw144 1.1
compare "catalog, 1000 floppies, -j $cores" "xargs -P $cores sha256sum" catalog_1000 sha256_1000 2

# Peak memory of the commands not timed above, on the largest image.
"$brindle" mkfs -d "$benchdefs" -f "$hd" big.img
mkfs_mem=$(peak "$brindle" mkfs -d "$benchdefs" -f "$hd" big.img)
cp dir.img rm.img
rm_mem=$(peak "$brindle" rm --force -d "$benchdefs" -f "$hd" rm.img "F0004096.DAT")

echo
echo "brindle $("$brindle" --version | awk '{ print $2 }'), $(nproc) cores, medians of $runs runs, times in ms"
echo
printf '%-30s %9s | %-24s %9s | %6s | %-6s | %7s\n' "command" "median" "limit" "median" "ratio" "target" "peak MB"
printf '%s\n' "---------------------------------------------------------------------------------------------------------"
printf '%s\n' "${rows[@]}"
printf '%-30s %9s | %-24s %9s | %6s | %-6s | %7s\n' "mkfs, 512 MB image" "" "" "" "" "" "$mkfs_mem"
printf '%-30s %9s | %-24s %9s | %6s | %-6s | %7s\n' "rm, $maxdir entries" "" "" "" "" "" "$rm_mem"
echo
printf '%s\n' "${verdicts[@]}"
all_mem=$(printf '%s\n' "${rows[@]}" | awk -F'|' '{ print $NF }'; echo "$mkfs_mem"; echo "$rm_mem")
printf 'peak memory at most 5.5 MB: %s\n' \
  "$(printf '%s\n' "$all_mem" | awk '$1 == "n/a" { na = 1 } $1 != "n/a" && $1 + 0 > 5.5 { bad = 1 } END { print na ? "n/a (needs GNU time)" : bad ? "MISSED" : "met" }')"
