#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# checkpatch_test.sh SOURCE_DIR WORK: the kernel's own style checker, from
# Debian's linux-source-6.1 (scripts/checkpatch.pl with the word lists it
# reads), on the driver at --strict with the kit's line length of 100. The
# driver must be clean; the compat header may draw only checkpatch's warning
# about LINUX_VERSION_CODE, which is what that header is for. Exit status 77
# (skipped) without the package.
set -euo pipefail
source=$1
work=$2
tarball=$(ls /usr/src/linux-source-6.1.tar.* 2>/dev/null | head -n 1 || true)
if [[ -z $tarball ]]; then
  echo "no /usr/src/linux-source-6.1.tar.* (Debian package linux-source-6.1): checkpatch not run"
  exit 77
fi
mkdir -p "$work"
if [[ ! -s $work/scripts/checkpatch.pl || $tarball -nt $work/scripts/checkpatch.pl ]]; then
  tar -xf "$tarball" -C "$work" --strip-components=1 --wildcards '*/scripts/checkpatch.pl' \
    '*/scripts/spelling.txt' '*/scripts/const_structs.checkpatch'
fi
check() {
  perl "$work/scripts/checkpatch.pl" --no-tree --strict --max-line-length=100 --terse -f "$@" || true
}
driver=$(check "$source/kernel/pxb7342.c" | grep -E ': (ERROR|WARNING|CHECK):' || true)
compat=$(check "$source/kernel/pxb7342_compat.h" | grep -E ': (ERROR|WARNING|CHECK):' |
  grep -v -e 'LINUX_VERSION_CODE should be avoided' -e 'constant on the right side' || true)
if [[ -n $driver$compat ]]; then
  printf '%s\n' "$driver" "$compat"
  exit 1
fi
echo "checkpatch --strict: pxb7342.c clean, pxb7342_compat.h only its version tests"
