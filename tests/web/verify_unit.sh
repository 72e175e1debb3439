#!/bin/sh
# SPDX-License-Identifier: MIT
# verify_unit.sh UNIT PROGRAM: systemd-analyze checks pxbwebd's unit (its
# ExecStart pointed at the program built here) and rates its hardening "OK"
# or better, as pxbmodbusd's. Status 77 (skipped) without systemd-analyze.
unit=$1
program=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s#/usr/sbin/pxbwebd#$program#" "$unit" >"$dir/pxbwebd.service"
# verify only warns of an unknown key or a bad value: any word from it fails.
said=$(cd "$dir" && systemd-analyze verify --man=no pxbwebd.service 2>&1) && [ -z "$said" ] ||
  { echo "$said"; exit 1; }
rating=$(systemd-analyze security --offline=true "$dir/pxbwebd.service" | tail -n 1)
echo "$rating"
case $rating in
  *" OK "* | *" SAFE "*) exit 0 ;;
  *) exit 1 ;;
esac
