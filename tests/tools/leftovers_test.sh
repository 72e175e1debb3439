#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/leftovers.sh --cards-before, used as tools/kit.sh uses it around a
# test run: a card made after the list is named and fails the check, a card
# on the list is not named, and neither is removed. Other tests may make
# cards of their own meanwhile, so only these two cards are looked at.
#   leftovers_test.sh LEFTOVERS PXBSIM
set -euo pipefail
leftovers=$1
pxbsim=$2
uid=$(id -u)
had=leftovers-had-$$
made=leftovers-made-$$
work=$(mktemp -d)
cleanup() {
  "$pxbsim" remove "$had" >/dev/null 2>&1 || true
  "$pxbsim" remove "$made" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "leftovers_test: $*" >&2; exit 1; }

"$pxbsim" --card "$had" show >/dev/null 2>&1
"$leftovers" --cards >"$work/before"
grep -qxF "/dev/shm/pxb7342-$uid-$had" "$work/before" || fail "--cards does not list the card made before: $(cat "$work/before")"
"$pxbsim" --card "$made" show >/dev/null 2>&1

status=0
"$leftovers" --cards-before "$work/before" "$work/none" 2>"$work/err" || status=$?
[[ $status == 1 ]] || fail "a card left by the run: exit $status, not 1"
grep -qxF "  /dev/shm/pxb7342-$uid-$made" "$work/err" || fail "the card left is not named: $(cat "$work/err")"
if grep -qF "pxb7342-$uid-$had" "$work/err"; then fail "the card that was there before is named: $(cat "$work/err")"; fi
[[ -e /dev/shm/pxb7342-$uid-$had && -e /dev/shm/pxb7342-$uid-$made ]] || fail "a card was removed"

"$pxbsim" remove "$made" >/dev/null
"$leftovers" --cards-before "$work/before" "$work/none" 2>"$work/err" || true
if grep -qF -e "pxb7342-$uid-$made" -e "pxb7342-$uid-$had" "$work/err"; then
  fail "named after the card left was removed: $(cat "$work/err")"
fi
echo "leftovers_test: ok"
