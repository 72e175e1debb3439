#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Random key walks on the three PCs (the Linux host, DOSBox, SeaBIOS under
# QEMU), longer or more of them than the suite runs, or one walk again from
# its seed. Needs a build (tools/kit.sh or cmake) with the DOS programs.
#
#   tools/walks.sh [-n KEYS] [-p PROGRAM] [-o] [-j JOBS] [SEED...]
#
#   -n KEYS     keys of each pxbutil walk (default 300; the demonstrations
#               and pxbcal take 8, more than they ask for)
#   -p PROGRAM  pxbutil, dademo, dodemo, didemo or pxbcal (default: all five)
#   -o          walks that mix in keys the programs do not bind
#   -j JOBS     walks run at once (default 4)
#   SEED...     the seeds (default: 5 new ones, printed)
set -euo pipefail

cd "$(dirname "$0")/.."

usage() {
  sed -n '6,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

keys=300
programs=(pxbutil dademo dodemo didemo pxbcal)
variant=NewSeed
jobs=4
while getopts "n:p:oj:h" option; do
  case $option in
    n) [[ $OPTARG =~ ^[0-9]+$ ]] || usage; keys=$OPTARG ;;
    p) programs=("$OPTARG") ;;
    o) variant=OutsideKeys ;;
    j) [[ $OPTARG =~ ^[1-9][0-9]*$ ]] || usage; jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
seeds=("$@")
if ((${#seeds[@]} == 0)); then
  for _ in 1 2 3 4 5; do
    seeds+=("$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')")
  done
fi
for seed in "${seeds[@]}"; do
  [[ $seed =~ ^[0-9]+$ ]] || { echo "walks.sh: a seed is a number, not \"$seed\"" >&2; exit 2; }
done
for program in "${programs[@]}"; do
  case $program in
    pxbutil | dademo | dodemo | didemo | pxbcal) ;;
    *) echo "walks.sh: no program \"$program\" (pxbutil, dademo, dodemo, didemo, pxbcal)" >&2; exit 2 ;;
  esac
done

binary=build/tests/walks/walks_test
if [[ ! -x $binary ]]; then
  echo "walks.sh: $binary is missing: build the kit first (cmake --build build)" >&2
  exit 1
fi

echo "walks.sh: seeds ${seeds[*]}, $keys keys for pxbutil"
status=0
pids=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_one() {
  local program=$1 seed=$2
  PXB_WALK_SEEDS=$seed PXB_WALK_KEYS=$keys \
    "$binary" --gtest_filter="Programs/Walk.ThreePcsAgree/${program}_$variant" --gtest_brief=1 |
    tee "$logs/$program-$seed"
}
# At most JOBS walks at once, each waited for in the order started.
for program in "${programs[@]}"; do
  for seed in "${seeds[@]}"; do
    if ((${#pids[@]} >= jobs)); then
      wait "${pids[0]}" || status=1
      pids=("${pids[@]:1}")
    fi
    run_one "$program" "$seed" &
    pids+=($!)
  done
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
# A walk that could not run (no DOSBox or QEMU to run it on) proves nothing.
skipped=$(grep -l "SKIPPED \]" "$logs"/* 2>/dev/null | wc -l)
if ((status == 0 && skipped > 0)); then
  echo "walks.sh: $skipped of the walks were not run (the reason is above)" >&2
  status=1
elif ((status == 0)); then
  echo "walks.sh: every walk the same on the three PCs"
else
  echo "walks.sh: a walk differed (its seed and key are named above)" >&2
fi
exit $status
