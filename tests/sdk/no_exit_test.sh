#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# no_exit_test.sh LIBRARY ARCHIVE...: the library never ends the program
# that loaded it. It imports none of the C library's ways to end a process
# (exit, _exit, _Exit, quick_exit) but abort, and none of the kit's layers it
# is made of (the ARCHIVEs) calls abort either: the abort it imports is the
# C++ runtime's own, linked in (std::terminate, for an exception that
# nothing can catch, which the C API's functions never let out), not a way
# the library chooses to stop its caller. A failure is an error code.
set -euo pipefail
library=$1
shift
failed=0
ends='exit|_exit|_Exit|quick_exit|abort'
imports=$(nm -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//')
found=$(grep -xE "$ends" <<<"$imports" | grep -vx abort || true)
if [[ -n $found ]]; then
  echo "$library imports what ends its caller:" $found >&2
  failed=1
fi
for archive in "$@"; do
  called=$(nm -u "$archive" 2>/dev/null | awk '{print $NF}' | grep -xE "$ends" | sort -u || true)
  if [[ -n $called ]]; then
    echo "$archive (a layer of $library) calls what ends its caller:" $called >&2
    failed=1
  fi
done
# The C++ runtime is linked in: the library loads the C library alone.
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -vE '^(libc|ld-linux.*)\.so' || true)
if [[ -n $needed ]]; then
  echo "$library loads more than the C library:" $needed >&2
  failed=1
fi
exit $failed
