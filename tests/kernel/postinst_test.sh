#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# postinst_test.sh POSTINST WORK: pxb7342-dkms's configured postinst run as
# dpkg runs it ("configure"), on kernels with and without headers. The
# script's /lib/modules is a folder of the test's (the one path changed),
# and dkms, addgroup, getent, udevadm and uname are stand-ins on PATH that
# log their calls: nothing of the machine is touched. What must hold, per
# case: the exit status (0 but where the group cannot be made, as a failed
# configure must fail), the line naming the missing headers package, the
# kernels DKMS is asked to build for.
set -euo pipefail
postinst=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
grep -q '/lib/modules/\*/build' "$postinst" || { echo "$postinst does not look for /lib/modules/*/build" >&2; exit 1; }
sed "s|/lib/modules|$work/modules|g" "$postinst" >"$work/postinst"
for tool in dkms addgroup getent udevadm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\necho 6.1.0-9-amd64\n' >"$work/bin/uname"
# getent finds no group (exit status 2), dkms status lists nothing; a build for
# 6.1.0-8-amd64 fails.
echo 'echo "$*" | grep -q "^install.*-k 6.1.0-8-amd64" && exit 10; exit 0' >>"$work/bin/dkms"
echo '[ -e "$0.fails" ] && exit 1; exit 0' >>"$work/bin/addgroup"
echo 'exit 2' >>"$work/bin/getent"
chmod +x "$work/bin"/*

failed=0
# name | kernels with headers | kernels without | addgroup fails | status |
# standard error (a grep -E; ^$ empty, - unchecked) | the kernels DKMS builds for
cases=(
  "no headers at all||6.1.0-9-amd64|no|0|no installed kernel has its headers.*install linux-headers-6.1.0-9-amd64, then run dpkg-reconfigure pxb7342-dkms|"
  "no kernel at all|||no|0|no installed kernel has its headers.*linux-headers-6.1.0-9-amd64|"
  "the running kernel's headers|6.1.0-9-amd64|6.1.0-7-amd64|no|0|^$|6.1.0-9-amd64"
  "only an older kernel's headers|6.1.0-7-amd64|6.1.0-9-amd64|no|0|the running kernel 6.1.0-9-amd64 has no headers.*install linux-headers-6.1.0-9-amd64|6.1.0-7-amd64"
  "a build that fails|6.1.0-8-amd64 6.1.0-9-amd64||no|0|module could not be built for 6.1.0-8-amd64|6.1.0-8-amd64 6.1.0-9-amd64"
  "no group can be made|6.1.0-9-amd64||yes|1|-|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name with without group_fails status expected builds <<<"$case"
  rm -rf "$work/modules" "$work/calls" "$work/bin/addgroup.fails"
  mkdir -p "$work/modules"
  for kernel in $with; do mkdir -p "$work/modules/$kernel/build"; done
  for kernel in $without; do mkdir -p "$work/modules/$kernel/kernel"; done
  [[ $group_fails == yes ]] && touch "$work/bin/addgroup.fails"
  got=0
  PATH="$work/bin:$PATH" sh "$work/postinst" configure >"$work/out" 2>"$work/err" || got=$?
  asked=$(grep -o '^dkms install .* -k [^ ]*' "$work/calls" 2>/dev/null | sed 's/.* -k //' | sort | xargs || true)
  problems=()
  [[ $got == "$status" ]] || problems+=("exit status $got, not $status")
  if [[ $expected == - ]]; then
    :
  elif [[ $expected == '^$' ]]; then
    [[ ! -s $work/err ]] || problems+=("said on standard error: $(cat "$work/err")")
  elif ! grep -Eq -- "$expected" "$work/err"; then
    problems+=("standard error does not match /$expected/: '$(cat "$work/err")'")
  fi
  [[ $asked == "$builds" ]] || problems+=("DKMS asked to build for '$asked', not '$builds'")
  if ((${#problems[@]})); then
    failed=1
    for problem in "${problems[@]}"; do echo "FAILED $name: $problem" >&2; done
  else
    echo "ok $name"
  fi
done
exit $failed
