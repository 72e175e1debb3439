#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes Debian's i386 build of DOSBox runnable on an amd64 machine without
# adding an architecture to dpkg or changing installed packages: the i386
# package lists and .debs go to a cache folder of their own, the .debs are
# unpacked there with dpkg-deb -x, and tests/dos runs the binary through the
# unpacked ld-linux.so.2. Unlike the amd64 build, whose FPU keeps 53-bit
# doubles, the i386 build computes x87 arithmetic in the real 80-bit format.
#
# Usage: fetch-i386-dosbox.sh [DIR]   (default /var/cache/pxb7342/dosbox-i386)
# Leaves DIR/dosbox, a launcher taking dosbox's arguments. Exit status 0 when
# the launcher runs, 1 when it could not be made.
set -eu

dir=${1:-/var/cache/pxb7342/dosbox-i386}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
launcher=$dir/dosbox

if [ -x "$launcher" ] && "$launcher" -version >/dev/null 2>&1; then
    echo "i386 dosbox ready: $launcher"
    exit 0
fi

state=$dir/apt
root=$dir/root
debs=$dir/debs
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$debs"
: > "$state/status"

# Only i386 lists, a status file of our own (so the whole dependency closure
# is fetched), the machine's sources.
set -- -o APT::Architecture=i386 -o APT::Architectures::=i386 \
    -o Dir::State="$state" -o Dir::State::Lists="$state/lists" \
    -o Dir::State::status="$state/status" -o Dir::Cache="$state/cache" \
    -o Debug::NoLocking=1 -o APT::Get::List-Cleanup=0 -q

apt-get "$@" update >"$dir/update.log" 2>&1 || {
    echo "fetch-i386-dosbox: apt-get update of the i386 lists failed (see $dir/update.log)" >&2
    exit 1
}

packages=$(apt-cache "$@" depends --recurse --no-recommends --no-suggests \
    --no-conflicts --no-breaks --no-replaces --no-enhances dosbox \
    | grep -E '^[a-z0-9]' | sort -u)
if [ -z "$packages" ]; then
    echo "fetch-i386-dosbox: no i386 dosbox in the package lists" >&2
    exit 1
fi

cd "$debs"
# shellcheck disable=SC2086
apt-get "$@" download $packages >"$dir/download.log" 2>&1 || {
    echo "fetch-i386-dosbox: apt-get download failed (see $dir/download.log)" >&2
    exit 1
}

rm -rf "$root"
mkdir -p "$root"
for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
rm -rf "$debs" "$state/cache"

cat > "$launcher" <<LAUNCH
#!/bin/sh
root="$root"
exec "\$root/lib/ld-linux.so.2" --library-path \
"\$root/lib/i386-linux-gnu:\$root/usr/lib/i386-linux-gnu:\$root/usr/lib/i386-linux-gnu/pulseaudio" \
"\$root/usr/bin/dosbox" "\$@"
LAUNCH
chmod +x "$launcher"

if "$launcher" -version >/dev/null 2>&1; then
    echo "i386 dosbox ready: $launcher ($(echo "$packages" | wc -l) packages)"
    exit 0
fi
echo "fetch-i386-dosbox: the unpacked i386 dosbox does not start" >&2
exit 1
