#!/usr/bin/env bash
# Whole-command timings of brindle against the hardware limit for the same bytes.
#
#   bench/compare.sh [BUILD_DIR]     (default: build; RUNS=11 runs of each, at least 5)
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
trap 'rm -rf "$work"' EXIT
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
# The same 10 MB disk with the 8 MB file, raw and as an Extended DSK container.
cd10=bench-container-10m
"$brindle" mkfs -d "$benchdefs" -f "$cd10" raw10.img
"$brindle" put -d "$benchdefs" -f "$cd10" raw10.img file8m DATA.BIN
"$brindle" convert -d "$benchdefs" -f "$cd10" raw10.img edsk10.dsk --to edsk
# 1000 floppy images of 24 files each, each different in one free byte, for catalog.
mkdir floppies
for i in $(seq 1000 1999); do
  cp floppy.img "floppies/$i.img"
  printf '%s' "$i" | dd of="floppies/$i.img" bs=1 seek=250000 conv=notrunc status=none
done
sync

# Microseconds of one run of the command held in the named array, output discarded.
elapsed=0
timed() {
  local -n command=$1
  local t0 t1
  t0=$EPOCHREALTIME
  "${command[@]}" >/dev/null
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
cp_8m=(cp file8m copy.bin)
cp_sync_8m=(sh -c 'cp file8m copy.bin && sync copy.bin')
detect_8m=("$brindle" detect detect8m.img)
cat_8m=(cat detect8m.img)
cores=$(nproc)
catalog_1000=("$brindle" catalog -d "$shipped" -j "$cores" --db catalog.sqlite floppies)
sha256_1000=(sh -c "find floppies -type f -print0 | xargs -0 -P $cores -n $((1000 / cores + 1)) sha256sum")
fresh() { rm -f out.bin copy.bin catalog.sqlite catalog.sqlite-wal catalog.sqlite-shm; cp empty.img put.img; cp half.img puthalf.img; }

# compare LABEL LIMIT-LABEL COMMAND LIMIT TARGET (COMMAND and LIMIT name arrays): RUNS of
# each, alternating which goes first; TARGET is the ratio to meet, or -.
rows=()
verdicts=()
compare() {
  local label=$1 limitlabel=$2 cmd=$3 limit=$4 target=$5 i a=() b=()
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
compare "ls, ibm-3740 floppy" "cat IMAGE" ls_fd cat_fd -
compare "get, 8 MB file" "cp 8 MB" get_8m cp_8m 2
compare "put, 8 MB file" "cp 8 MB" put_8m cp_8m 2
compare "put, 8 MB file" "cp 8 MB + sync FILE" put_8m cp_sync_8m 2
compare "get, 8 MB, $((maxdir / 2)) files before" "cp 8 MB" get_8m_half cp_8m -
compare "put, 8 MB, $((maxdir / 2)) files before" "cp 8 MB + sync FILE" put_8m_half cp_sync_8m -
compare "detect, library, 8 MB image" "cat IMAGE" detect_8m cat_8m -
detect_ms=$(printf '%s\n' "${rows[@]}" | awk -F'|' '/^detect/ { split($1, f, " "); print f[length(f)] }')
verdicts+=("detect over the library on an 8 MB image within 100 ms: $(awk -v t="$detect_ms" 'BEGIN { print (t <= 100) ? "met" : "MISSED" }') ($detect_ms ms)")
compare "ls, EDSK container" "ls, same disk raw" ls_edsk10 ls_raw10 1.5
compare "get, 8 MB from EDSK" "get, same disk raw" get_edsk10 get_raw10 1.5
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
printf 'peak memory below 16 MB: %s\n' \
  "$(printf '%s\n' "$all_mem" | awk '$1 == "n/a" { na = 1 } $1 != "n/a" && $1 + 0 >= 16 { bad = 1 } END { print na ? "n/a (needs GNU time)" : bad ? "MISSED" : "met" }')"
