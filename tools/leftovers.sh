#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Processes that outlived the tests: tools/leftovers.sh DIR... names every
# running process whose program lies under one of the DIRs, or whose
# command line names a file there (a server, a panel or a QEMU guest a test
# started and did not end), kills it and fails. Run after a whole ctest run
# (tools/kit.sh does): a test's own end is checked by tests/support/own_session.py
# where it runs under it; this also sees the programs that made a session of
# their own.
set -euo pipefail
(($#)) || { echo "usage: tools/leftovers.sh DIR..." >&2; exit 2; }
dirs=()
for dir in "$@"; do dirs+=("$(realpath -m "$dir")/"); done
found=0
for proc in /proc/[0-9]*; do
  pid=${proc#/proc/}
  ((pid == $$ || pid == PPID)) && continue
  exe=$(readlink "$proc/exe" 2>/dev/null) || continue
  args=$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null) || continue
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
exit $found
