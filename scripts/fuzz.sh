#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz, replays every kept regression input, then runs each target for FUZZ_SECONDS
# seconds (default 60) on a copy of its committed corpus in fuzz/corpus/<target>/.
# Exits non-zero when any target finds something; the input is left in
# build-fuzz/findings/<target>/. FUZZ_TARGETS narrows the run to some of the targets.
# The container reader targets (fuzz_imd, fuzz_td0, fuzz_cqm, fuzz_dsk, fuzz_libdsk_door)
# share one FUZZ_SECONDS between them, each its fifth (5 s at least).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
containers="fuzz_imd fuzz_td0 fuzz_cqm fuzz_dsk fuzz_libdsk_door"
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_diskdefs fuzz_image_read fuzz_image_write fuzz_repair fuzz_search $containers}"
share=$((seconds / 5 > 5 ? seconds / 5 : 5))

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_FUZZ=ON -DBRINDLE_SANITIZE=ON -DBRINDLE_GUI=OFF -DBRINDLE_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for t in "${targets[@]}"; do
  work="$build/work/$t"
  findings="$build/findings/$t"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp -r "fuzz/corpus/$t" "$work/corpus"

  shopt -s nullglob
  regressions=(fuzz/regressions/"$t"/*)
  shopt -u nullglob
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "fuzz: $t: replaying ${#regressions[@]} regression input(s)"
    if ! "$build/bin/$t" -artifact_prefix="$findings/" "${regressions[@]}" >"$work/regressions.log" 2>&1; then
      tail -n 40 "$work/regressions.log"
      failed+=("$t (regression)")
      continue
    fi
  fi

  run=$seconds
  case " $containers " in *" $t "*) run=$share ;; esac
  echo "fuzz: $t: ${run}s"
  if ! "$build/bin/$t" -max_total_time="$run" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work/corpus" >"$work/fuzz.log" 2>&1; then
    tail -n 60 "$work/fuzz.log"
    failed+=("$t")
    continue
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$work/fuzz.log" | sed "s/^/fuzz: $t: /" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "fuzz: no findings"
