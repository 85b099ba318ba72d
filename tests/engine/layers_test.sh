#!/usr/bin/env bash
# The layers depend one way. In the engine: base, defs, storage, fs, integrity, each on
# those before it only; a public header is included by its layer's name
# ("brindle/fs/mount.h"), and no layer takes in the umbrella header brindle/cpmfs.h. Above
# it, the command line and the desktop program include the operations' headers
# ("operations/mkfs.h") and their own, never the engine's. No two headers share a file
# name. Fails naming every include that points the wrong way.
set -euo pipefail
project=$1
engine=$project/engine
layers=(base defs storage fs integrity)
declare -A owner
for i in "${!layers[@]}"; do
  for h in "$engine/${layers[$i]}"/*.h "$engine/${layers[$i]}/include/brindle/${layers[$i]}"/*.h; do
    [ -e "$h" ] && owner[$(basename "$h")]=$i
  done
done
bad=0
for i in "${!layers[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    base=$(basename "$header")
    if [ "$header" = brindle/cpmfs.h ] || { [ -n "${owner[$base]:-}" ] && [ "${owner[$base]}" -gt "$i" ]; }; then
      echo "layers: ${file#"$project"/} (${layers[$i]}) includes $header"
      bad=1
    fi
  done < <(grep -rH '#include "' "$engine/${layers[$i]}" --include='*.h' --include='*.cpp' || true)
done
for above in cli ui; do
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    case $header in
      operations/*) ;;
      */*) echo "layers: ${file#"$project"/} ($above) includes $header"; bad=1 ;;
      *) [ -e "$(dirname "$file")/$header" ] || { echo "layers: ${file#"$project"/} ($above) includes $header, not its own"; bad=1; } ;;
    esac
  done < <(grep -rH '#include "' "$project/$above" --include='*.h' --include='*.cpp' || true)
done
# The drive's state is the engine's: above it, nothing touches the directory, the maps or
# the stamps of a mounted drive but through the engine's calls.
internal='directoryOnDisk|directory|allocMap|committedMap|erasedMap|labelText|passwordList|rootNode|directoryChanged|dateStamperFound|stampBuffer|stampsChanged|mounted'
if touched=$(grep -rnE "(\bdrive|\bd|drive_|->drive)(\.|->)($internal)\b[^(]" "$project/operations" "$project/cli" "$project/ui" \
               --include='*.h' --include='*.cpp'); then
  echo "layers: the drive's own state touched above the engine:"
  echo "$touched"
  bad=1
fi
dups=$(cd "$project" && find engine operations cli ui tests fuzz bench -name '*.h' -printf '%f\n' | sort | uniq -d)
if [ -n "$dups" ]; then
  echo "layers: header names used twice: $dups"
  bad=1
fi
exit $bad
