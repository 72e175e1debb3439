#!/bin/sh
# SPDX-License-Identifier: MIT
# verify_unit.sh UNIT PROGRAM DROP_INS: systemd-analyze checks a service's
# unit (with its ExecStart pointed at the program built here), alone and
# with each drop-in its comments show for a real card (there must be
# DROP_INS of them), and rates its hardening "OK" or better. Status 77
# (skipped) without systemd-analyze.
unit=$1
program=$2
drop_ins=$3
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
mkdir "$dir/plain" "$dir/plain/$name.d"
sed "s#/usr/sbin/${name%.service}#$program#" "$unit" >"$dir/plain/$name"
# verify only warns of an unknown key or a bad value: any word from it fails.
verify() {
  said=$(cd "$1" && systemd-analyze verify --man=no "$name" 2>&1) && [ -z "$said" ] ||
    { echo "$said"; exit 1; }
}
verify "$dir/plain"
# The drop-ins: each commented "[Service]" block, up to its first line that
# is not "#   ...".
awk -v dir="$dir" '
  /^#   \[Service\]$/ { n++; file = dir "/dropin" n ".conf"; print "[Service]" > file; next }
  file != "" && /^#   / { sub(/^#   /, ""); print >> file; next }
  { file = "" }
' "$unit"
count=0
for dropin in "$dir"/dropin*.conf; do
  [ -e "$dropin" ] || break
  count=$((count + 1))
  rm -rf "$dir/with" && mkdir -p "$dir/with/$name.d"
  cp "$dir/plain/$name" "$dir/with/"
  cp "$dropin" "$dir/with/$name.d/card.conf"
  echo "drop-in $count:" && cat "$dropin"
  verify "$dir/with"
done
[ "$count" -eq "$drop_ins" ] ||
  { echo "expected $drop_ins real-card drop-ins in the unit's comments, found $count"; exit 1; }
rating=$(systemd-analyze security --offline=true "$dir/plain/$name" | tail -n 1)
echo "$rating"
case $rating in
  *" OK "* | *" SAFE "*) exit 0 ;;
  *) exit 1 ;;
esac
