#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dkms_package_test.sh BUILD WORK KERNEL_DIR...: `cpack -G DEB` of BUILD's
# component dkms into WORK; pxb7342-dkms holds the driver's source with its
# dkms.conf, the udev rule, the modprobe.d example and pxb7342(4), and makes
# the group in its postinst. Then DKMS itself adds and builds the module from
# the unpacked package, in a tree of its own, for the first KERNEL_DIR with
# headers; the module must be for that kernel. Exit status 77 (skipped) when
# dkms or the headers are missing.
set -euo pipefail
build=$1
work=$2
shift 2

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" -D CPACK_COMPONENTS_ALL=dkms >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pxb7342-dkms_*_all.deb)
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --contents "$deb" | awk '{print $6}' >"$work/dkms.list"
echo "== $(basename "$deb")"; cat "$work/dkms.list"

failed=0
for pattern in "^\./usr/src/pxb7342-$version/pxb7342\.c$" "^\./usr/src/pxb7342-$version/pxb7342_compat\.h$" \
  "^\./usr/src/pxb7342-$version/Kbuild$" \
  "^\./usr/src/pxb7342-$version/dkms\.conf$" '^\./usr/lib/udev/rules\.d/60-pxb7342\.rules$' \
  '/man4/pxb7342\.4' '^\./usr/share/doc/pxb7342-dkms/examples/pxb7342\.conf$'; do
  grep -Eq "$pattern" "$work/dkms.list" || { echo "missing: $pattern" >&2; failed=1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'dkms (>= 3)' || { echo "does not depend on dkms 3" >&2; failed=1; }
dpkg-deb -e "$deb" "$work/control"
grep -q 'addgroup --system pxb7342' "$work/control/postinst" || { echo "postinst makes no group" >&2; failed=1; }
((failed == 0)) || exit 1

if ! command -v dkms >/dev/null; then
  echo "no dkms here (Debian package dkms): the package was not built with DKMS"
  exit 77
fi
kernel=
for candidate in "$@"; do
  [[ -f $candidate/build/Makefile && -s $candidate/package ]] && { kernel=$candidate; break; }
done
if [[ -z $kernel ]]; then
  echo "no kernel headers in $* (tests/realpc/fetch-guest-kernel.sh fetches them): the package was not built with DKMS"
  exit 77
fi
abi=$(awk '{print $3}' "$kernel/package")

dpkg-deb -x "$deb" "$work/root"
tree=$work/dkms
mkdir -p "$tree/source" "$tree/tree"
cp -R "$work/root/usr/src/pxb7342-$version" "$tree/source/"
dkms add -m pxb7342 -v "$version" --dkmstree "$tree/tree" --sourcetree "$tree/source"
dkms build -m pxb7342 -v "$version" -k "$abi" --kernelsourcedir "$kernel/build" --dkmstree "$tree/tree" \
  --sourcetree "$tree/source"
module=$tree/tree/pxb7342/$version/$abi/x86_64/module/pxb7342.ko
[[ -s $module ]] || { echo "dkms built no $module" >&2; exit 1; }
objcopy -O binary --only-section=.modinfo "$module" "$work/modinfo"
vermagic=$(tr '\0' '\n' <"$work/modinfo" | sed -n 's/^vermagic=//p')
[[ $vermagic == "$abi "* ]] || { echo "built for \"$vermagic\", not $abi" >&2; exit 1; }
echo "dkms built pxb7342.ko $version for $abi"
