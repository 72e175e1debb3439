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
((${#targets[@]})) || targets=(key_input card_segment pxbsim_args modbus_requests web_messages)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPXB_FUZZ=ON -DPXB_TESTS=OFF -DPXB_DOS=OFF >/dev/null
cmake --build build-fuzz --target fuzzers

# Faults found but not fixed yet: the targets pass over them.
PXB_FUZZ_KNOWN_FAULTS=$(grep -v '^#' fuzz/known_faults | xargs || true)
export PXB_FUZZ_KNOWN_FAULTS
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pxb-fuzz-XXXXXX")

failed=0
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
