#!/bin/sh
# SPDX-License-Identifier: MIT
# verify_unit.sh UNIT PROGRAM: systemd-analyze checks the unit (with its
# ExecStart pointed at the program built here) and rates its hardening "OK"
# or better. Status 77 (skipped) without systemd-analyze.
unit=$1
program=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s#/usr/sbin/pxbmodbusd#$program#" "$unit" >"$dir/pxbmodbusd.service"
systemd-analyze verify --man=no "$dir/pxbmodbusd.service" || exit 1
rating=$(systemd-analyze security --offline=true "$dir/pxbmodbusd.service" | tail -n 1)
echo "$rating"
case $rating in
  *" OK "* | *" SAFE "*) exit 0 ;;
  *) exit 1 ;;
esac
