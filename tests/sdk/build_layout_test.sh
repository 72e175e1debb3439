#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build_layout_test.sh SOURCE BUILD WORK: the deliverables' folders of BUILD
# (bin/, lib/, dos/bin/) hold no test program, no program over a refusing
# driver and no benchmark; and a build of SOURCE with -DPXB_TESTS=OFF in WORK
# builds none of them at all.
set -euo pipefail
source_dir=$1
build=$2
work=$3

test_like='(_tests?|_refusing|_bench|_probe|_fixture|scrmodel)$|^(SCRMODEL|[A-Z]+R)\.COM$|^(KEYIN|SCRSAVE|FMTCHECK)\.COM$'
failed=0
check_deliverables() {  # check_deliverables BUILD
  local dir
  for dir in "$1/bin" "$1/lib" "$1/dos/bin"; do
    [[ -d $dir ]] || continue
    if ls "$dir" | grep -E "$test_like"; then
      echo "test programs among the deliverables in $dir (above)" >&2
      failed=1
    fi
  done
}

check_deliverables "$build"

rm -rf "$work"
cmake -S "$source_dir" -B "$work" -G Ninja -DPXB_TESTS=OFF >"$work.log" 2>&1 &&
  cmake --build "$work" >>"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
check_deliverables "$work"
for dir in tests bench dos/test; do
  [[ ! -e $work/$dir ]] || { echo "-DPXB_TESTS=OFF still made $dir/" >&2; failed=1; }
done
if find "$work" -type f -perm -u+x | grep -vE '/CMakeFiles/|\.(sh|so[.0-9]*)$' |
   xargs -r -n1 basename | grep -E "$test_like"; then
  echo "-DPXB_TESTS=OFF still built test programs (above)" >&2
  failed=1
fi
[[ -x $work/bin/pxbutil ]] || { echo "-DPXB_TESTS=OFF built no pxbutil" >&2; failed=1; }
exit $failed
