#!/bin/sh
# SPDX-License-Identifier: MIT
# service_user_test.sh POSTINST PXBMODBUSD PXBSIM: the kit package's postinst
# makes the system user pxb7342 (no login, no home, group nogroup, not in
# the driver's group pxb7342), twice without harm, and pxbmodbusd started by
# root then runs as that user. All of it in a mount namespace of its own
# whose /etc is an overlay: the machine's user database is left as it was.
# Status 77 (skipped) without root, unshare, overlayfs or adduser.
postinst=$1
pxbmodbusd=$2
pxbsim=$3
[ "$(id -u)" -eq 0 ] || { echo "needs root (it runs a package's postinst): skipped"; exit 77; }
command -v unshare >/dev/null || { echo "no unshare (util-linux): skipped"; exit 77; }
command -v adduser >/dev/null || { echo "no adduser: skipped"; exit 77; }
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
grep -qw overlay /proc/filesystems || { echo "no overlayfs here: skipped"; exit 77; }

dir=$(mktemp -d)
card=service-user-$$
before=$(cat /etc/passwd /etc/group | sha256sum)
trap '"$pxbsim" remove "$card" >/dev/null 2>&1; rm -rf "$dir"' EXIT
mkdir "$dir/upper" "$dir/work"

unshare --mount --propagation private sh -eu -c '
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc
  had=$(getent passwd pxb7342 || true)
  "$2" configure
  entry=$(getent passwd pxb7342) || { echo "the postinst made no user pxb7342"; exit 1; }
  if [ -n "$had" ]; then
    [ "$entry" = "$had" ] || { echo "the postinst changed the existing user: $had -> $entry"; exit 1; }
    echo "kept the machine'"'"'s own: $entry"
  else
    echo "made: $entry"
  fi
  uid=$(echo "$entry" | cut -d: -f3)
  gid=$(echo "$entry" | cut -d: -f4)
  [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || { echo "uid $uid is not a system uid"; exit 1; }
  [ "$gid" = "$(getent group nogroup | cut -d: -f3)" ] || { echo "group $gid is not nogroup"; exit 1; }
  [ "$(echo "$entry" | cut -d: -f6,7)" = /nonexistent:/usr/sbin/nologin ] ||
    { echo "a home or a login: $entry"; exit 1; }
  if getent group pxb7342 | cut -d: -f4 | tr , "\n" | grep -qx pxb7342; then
    echo "the user is in the driver group pxb7342"; exit 1
  fi
  "$2" configure
  [ "$(getent passwd pxb7342)" = "$entry" ] || { echo "a second configure changed the user"; exit 1; }
  # The server started by root becomes it.
  PXB7342_CARD=sim:$5 "$3" --listen 127.0.0.1:0 2>"$1/log" </dev/null &
  server=$!
  i=0
  until grep -q listening "$1/log" || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
  ids=$(grep -E "^(Uid|Gid):" /proc/$server/status | tr -s "\t" " ")
  kill $server
  wait $server || { echo "the server did not end with status 0"; cat "$1/log"; exit 1; }
  cat "$1/log"
  [ "$ids" = "$(printf "Uid: %s %s %s %s\nGid: %s %s %s %s" $uid $uid $uid $uid $gid $gid $gid $gid)" ] ||
    { echo "the server runs as $ids, not as pxb7342"; exit 1; }
' sh "$dir" "$postinst" "$pxbmodbusd" "$pxbsim" "$card" || exit 1

after=$(cat /etc/passwd /etc/group | sha256sum)
[ "$before" = "$after" ] || { echo "the machine's /etc/passwd or /etc/group changed" >&2; exit 1; }
echo "postinst: user pxb7342 made once, the server runs as it"
