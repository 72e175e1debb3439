#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets (clang with ASan and UBSan) in build-fuzz/, replays
# each target's corpus and fuzzes each target for a while.
#   fuzz/run.sh [SECONDS [TARGET...]]
# SECONDS: fuzzing time per target (default 30; 0 replays the corpus only).
# New inputs go to a scratch directory, not into the tree; an input that
# breaks an invariant is kept there as crash-* and named in the output (the
# directory stays then, and goes when all is well).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
(($# > 0)) && shift
targets=("$@")
((${#targets[@]})) || targets=(key_input card_segment pxbsim_args modbus_requests mqtt_commands sparkplug_commands web_messages)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPXB_FUZZ=ON -DPXB_TESTS=OFF -DPXB_DOS=OFF >/dev/null
cmake --build build-fuzz --target fuzzers

# Faults found but not fixed yet: the targets pass over them. Each has its
# reproducer, fuzz/findings/TARGET-TAG, which must still fail without the
# list: a fault that no longer reproduces is fixed, and its line goes (its
# reproducer into the target's corpus). A reproducer whose fault is not
# listed is an error too.
known=$(grep -v '^#' fuzz/known_faults | xargs || true)
failed=0
for finding in fuzz/findings/*; do
  [[ -e $finding ]] || continue
  name=$(basename "$finding")
  target=${name%%-*}
  tag=${name#*-}
  if [[ " $known " != *" $tag "* ]]; then
    echo "fuzz/findings/$name: its fault $tag is not in fuzz/known_faults" >&2
    failed=1
  elif env -u PXB_FUZZ_KNOWN_FAULTS "build-fuzz/fuzz/fuzz_$target" -runs=1 "$finding" >/dev/null 2>&1; then
    echo "fault $tag no longer reproduces (fuzz/findings/$name passes): delete it from fuzz/known_faults" \
      "and move its reproducer into fuzz/corpus/$target/" >&2
    failed=1
  fi
done
for tag in $known; do
  compgen -G "fuzz/findings/*-$tag" >/dev/null ||
    { echo "fault $tag of fuzz/known_faults has no reproducer fuzz/findings/TARGET-$tag" >&2; failed=1; }
done
PXB_FUZZ_KNOWN_FAULTS=$known
export PXB_FUZZ_KNOWN_FAULTS
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pxb-fuzz-XXXXXX")

for target in "${targets[@]}"; do
  binary=build-fuzz/fuzz/fuzz_$target
  corpus=fuzz/corpus/$target
  log=$scratch/$target.log
  mkdir -p "$scratch/$target"
  if ! "$binary" -runs=0 -artifact_prefix="$scratch/$target-" "$corpus" >"$log" 2>&1; then
    echo "fuzz_$target: the corpus in $corpus breaks an invariant:" >&2
    grep -E 'invariant failed|ERROR|SUMMARY' "$log" | head -5 >&2
    failed=1
    continue
  fi
  ((seconds > 0)) || { echo "fuzz_$target: corpus replayed"; continue; }
  if "$binary" -max_total_time="$seconds" -timeout=25 -dict="fuzz/$target.dict" \
       -artifact_prefix="$scratch/$target-" -print_final_stats=1 \
       "$scratch/$target" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: $runs inputs in ${seconds} s, no fault"
  else
    echo "fuzz_$target: an input breaks an invariant (see $log):" >&2
    grep -E 'invariant failed|ERROR|SUMMARY|Test unit written|^Base64' "$log" | head -8 >&2
    failed=1
  fi
done
((failed)) || rm -rf "$scratch"
exit $failed
