#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# no_exit_test.sh LIBRARY...: the library never ends the program that
# loaded it: it imports none of the C library's ways to end a process
# (exit, _exit, _Exit, quick_exit, abort). A failure is an error code for
# the caller; only the host of the kit's own programs ends them.
set -euo pipefail
failed=0
for library in "$@"; do
  imports=$(nm -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//')
  found=$(grep -xE 'exit|_exit|_Exit|quick_exit|abort' <<<"$imports" || true)
  if [[ -n $found ]]; then
    echo "$library imports what ends its caller:" $found >&2
    failed=1
  fi
done
exit $failed
