#!/usr/bin/env bash
# The engine's layers depend one way: base, defs, storage, fs, integrity, each on those
# before it only, and no layer takes in the umbrella header cpmfs.h. Fails naming every
# include that points the other way.
set -euo pipefail
engine=$1
layers=(base defs storage fs integrity)
declare -A owner
for i in "${!layers[@]}"; do
  for h in "$engine/${layers[$i]}"/*.h "$engine/${layers[$i]}"/include/*.h; do
    [ -e "$h" ] && owner[$(basename "$h")]=$i
  done
done
bad=0
for i in "${!layers[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    if [ "$header" = cpmfs.h ] || { [ -n "${owner[$header]:-}" ] && [ "${owner[$header]}" -gt "$i" ]; }; then
      echo "layers: ${file#"$engine"/} (${layers[$i]}) includes $header"
      bad=1
    fi
  done < <(grep -rH '#include "' "$engine/${layers[$i]}" --include='*.h' --include='*.cpp' || true)
done
exit $bad
