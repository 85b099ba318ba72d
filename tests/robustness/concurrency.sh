#!/bin/bash
# Real brindle processes at the same time on one image, trial after trial; afterwards every
# file is checked byte for byte. Usage: concurrency.sh BRINDLE TRIALS
#   put + put (--wait)   both succeed, both files whole
#   put + rm  (--wait)   the new file whole, the removed one gone
#   put + mkfs (--wait)  either an empty disk or the new file whole
#   put + put            each succeeds or says "IMAGE is in use by another program"; the
#                        listing holds exactly the ones that succeeded, each whole
#   put + mkfs + ls      mkfs without --force over an empty image while an ls holds its
#                        shared lock: a put that succeeds keeps its file, whole
#   rm + mkfs (--wait)   mkfs --force over an image: an empty disk whatever rm said
#   mkfs + (mkfs, put)   of a missing image, without --force: a put that succeeds keeps its
#                        file, whole, whichever mkfs comes last
#   mkfs + mkfs          of a missing image: both succeed, one empty disk
# WAIT= (empty) runs the first three without --wait, for a build that has no lock.
# Exit status 1 when any trial lost or damaged a file.
set -u
brindle=$(readlink -f "$1")
trials=${2:-20}
wait_option=${WAIT---wait}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cat > diskdefs <<'DEFS'
diskdef sd
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6
  boottrk 2
  os 2.2
  trackorder linear
end
DEFS
head -c 20000 /dev/urandom > a.bin
head -c 30000 /dev/urandom > b.bin
head -c 5000 /dev/urandom > old.bin

lost=0 refused=0 runs=0
fail() { lost=$((lost + 1)); echo "trial $trial, $1: $2" >&2; }

# Whether the image lists exactly the files named (sorted) and each holds its host file.
holds() {
    local scenario=$1; shift
    local want listed
    want=$(printf '%s\n' ".." "$@" | sed '1!s/^/00/' | sort)
    listed=$("$brindle" ls -f sd img '*' 2>/dev/null | sort)
    if [ "$listed" != "$want" ]; then fail "$scenario" "lists [$(echo $listed)], wants [$(echo $want)]"; return; fi
    for name in "$@"; do
        rm -f back
        if ! "$brindle" get -f sd img "$name" back 2>/dev/null || ! cmp -s back "$name"; then
            fail "$scenario" "$name does not read back whole"
        fi
    done
}

fresh() { rm -f img; "$brindle" mkfs -f sd img || exit 1; }
at_once() {  # two command lines (strings of words) started together; their statuses in s1 s2
    $1 2>err1 & local p1=$!
    $2 2>err2 & local p2=$!
    wait $p1; s1=$?; wait $p2; s2=$?
    runs=$((runs + 2))
}
in_use() { case "$(tail -n 1 "$1")" in "img is in use by another program"*) true ;; *) false ;; esac; }
no_private() {  # nothing of a command's own is left beside the image
    local left
    left=$(ls -A | grep -E '^\.img\.|^img\.brindle-journal$')
    [ -z "$left" ] || fail "$1" "left behind: $(echo $left)"
}

start=$(date +%s%N)
for trial in $(seq 1 "$trials"); do
    fresh
    at_once "$brindle put $wait_option -f sd img a.bin" "$brindle put $wait_option -f sd img b.bin"
    [ $s1 = 0 ] && [ $s2 = 0 ] || fail "put+put" "statuses $s1 $s2: $(cat err1 err2)"
    holds "put+put" a.bin b.bin

    fresh
    "$brindle" put -f sd img old.bin || exit 1
    at_once "$brindle put $wait_option -f sd img a.bin" "$brindle rm $wait_option -f sd img old.bin"
    [ $s1 = 0 ] && [ $s2 = 0 ] || fail "put+rm" "statuses $s1 $s2: $(cat err1 err2)"
    holds "put+rm" a.bin

    fresh
    at_once "$brindle put $wait_option -f sd img b.bin" "$brindle mkfs $wait_option --force -f sd img"
    [ $s1 = 0 ] && [ $s2 = 0 ] || fail "put+mkfs" "statuses $s1 $s2: $(cat err1 err2)"
    if [ "$("$brindle" ls -f sd img '*' 2>/dev/null)" = ".." ]; then holds "put+mkfs"; else holds "put+mkfs" b.bin; fi

    fresh
    at_once "$brindle put -f sd img a.bin" "$brindle put -f sd img b.bin"
    kept=()
    for pair in "$s1 err1 a.bin" "$s2 err2 b.bin"; do
        set -- $pair
        if [ "$1" = 0 ]; then kept+=("$3")
        elif in_use "$2"; then refused=$((refused + 1))
        else fail "put+put without --wait" "status $1: $(cat "$2")"; fi
    done
    holds "put+put without --wait" "${kept[@]}"

    fresh
    "$brindle" ls $wait_option -f sd img >/dev/null 2>&1 &
    at_once "$brindle put $wait_option -f sd img a.bin" "$brindle mkfs $wait_option -f sd img"
    wait
    [ $s1 = 0 ] || fail "put+mkfs+ls" "put status $s1: $(cat err1)"
    [ $s2 = 0 ] || grep -q "holds 1 file" err2 || fail "put+mkfs+ls" "mkfs status $s2: $(cat err2)"
    holds "put+mkfs+ls" a.bin

    fresh
    "$brindle" put -f sd img old.bin || exit 1
    at_once "$brindle rm $wait_option -f sd img old.bin" "$brindle mkfs $wait_option --force -f sd img"
    [ $s2 = 0 ] || fail "rm+mkfs" "mkfs status $s2: $(cat err2)"
    holds "rm+mkfs"

    rm -f img
    "$brindle" mkfs $wait_option -f sd img 2>err1 & p1=$!
    { "$brindle" mkfs $wait_option -f sd img && "$brindle" put $wait_option -f sd img a.bin; } 2>err2 & p2=$!
    wait $p1; s1=$?; wait $p2; s2=$?
    runs=$((runs + 3))
    [ $s1 = 0 ] || grep -q "holds 1 file" err1 || fail "mkfs+mkfs,put missing" "mkfs status $s1: $(cat err1)"
    [ $s2 = 0 ] || fail "mkfs+mkfs,put missing" "mkfs, put status $s2: $(cat err2)"
    holds "mkfs+mkfs,put missing" a.bin

    rm -f img
    at_once "$brindle mkfs $wait_option -f sd img" "$brindle mkfs $wait_option -f sd img"
    [ $s1 = 0 ] && [ $s2 = 0 ] || fail "mkfs+mkfs missing" "statuses $s1 $s2: $(cat err1 err2)"
    holds "mkfs+mkfs missing"
    no_private "after the trial"
done
end=$(date +%s%N)
ms=$(( (end - start) / 1000000 ))
printf 'concurrency: %d trials, %d commands in pairs at once, %d lost or damaged, %d refused as in use, %d.%03d s\n' \
    "$trials" "$runs" "$lost" "$refused" $((ms / 1000)) $((ms % 1000))
[ "$lost" = 0 ]
