#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What outlived the tests:
#
#   tools/leftovers.sh --cards >FILE                    before the run
#   tools/leftovers.sh [--cards-before FILE] DIR...     after it
#
# --cards prints this user's simulated cards (/dev/shm/pxb7342-UID-NAME),
# one file a line. After the run, every running process whose program lies
# under one of the DIRs, or whose command line names a file there (a server,
# a panel or a QEMU guest a test started and did not end), is named, killed
# and fails the check; with --cards-before, so does every card there now
# that FILE does not list (one a test made and left). Cards are named, never
# removed: one that was there before the run is in FILE, and one that another
# program of the user made meanwhile cannot be told from a test's. Run around
# a whole ctest run (tools/kit.sh does): a test's own end is checked by
# tests/support/own_session.py where it runs under it; this also sees the
# programs that made a session of their own.
set -euo pipefail

cards() {
  local card
  for card in "/dev/shm/pxb7342-$(id -u)-"*; do
    [[ -e $card ]] && printf '%s\n' "$card"
  done
  return 0
}

if [[ ${1:-} == --cards ]]; then
  (($# == 1)) || { echo "usage: tools/leftovers.sh --cards" >&2; exit 2; }
  cards
  exit 0
fi
before=
if [[ ${1:-} == --cards-before ]]; then
  (($# >= 2)) || { echo "usage: tools/leftovers.sh [--cards-before FILE] DIR..." >&2; exit 2; }
  before=$2
  [[ -r $before ]] || { echo "leftovers.sh: cannot read $before" >&2; exit 2; }
  shift 2
fi
(($#)) || { echo "usage: tools/leftovers.sh [--cards-before FILE] DIR..." >&2; exit 2; }
dirs=()
for dir in "$@"; do dirs+=("$(realpath -m "$dir")/"); done
found=0
for proc in /proc/[0-9]*; do
  pid=${proc#/proc/}
  ((pid == $$ || pid == PPID)) && continue
  exe=$(readlink "$proc/exe" 2>/dev/null) || continue
  args=$(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") || continue
  for dir in "${dirs[@]}"; do
    if [[ $exe == "$dir"* || " $args" == *" $dir"* || $args == *"=$dir"* ]]; then
      ((found == 0)) && echo "leftovers.sh: processes that outlived the tests (killed now):" >&2
      echo "  $pid $args" >&2
      kill -KILL "$pid" 2>/dev/null || true
      found=1
      break
    fi
  done
done
if [[ -n $before ]]; then
  mapfile -t new_cards < <(cards | grep -vxF -f "$before" || true)
  if ((${#new_cards[@]})); then
    echo "leftovers.sh: simulated cards made during the tests and left (pxbsim list shows them):" >&2
    printf '  %s\n' "${new_cards[@]}" >&2
    found=1
  fi
fi
exit $found
