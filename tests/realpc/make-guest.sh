#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the initramfs of the real-card guest from this machine's Debian
# packages (busybox-static, libcap2-bin, ncurses-base, libc-bin) and the
# kit's programs as built, with the shared libraries ldd names for them.
#
# Usage: make-guest.sh OUTPUT.cpio.gz INIT PROGRAM... [-- TOOL...]
#
# TOOLs (a client the tests drive a program with, e.g. mbpoll) go to /bin
# as they are, with their libraries.
#
# In the guest: /init (PID 1), busybox, the programs in /opt/pxb/bin, their
# setuid-root copies in /opt/pxb/suid, setgid-root copies of the tools in
# /opt/pxb/sgid, and the copies that /init gives cap_sys_rawio+ep in
# /opt/pxb/cap (cpio keeps no file capabilities), setcap,
# the xterm-256color terminfo entry, the C.utf8 locale, and a user "user"
# with uid and gid 1000.
set -eu

output=$1
init=$2
shift 2

stage=$(mktemp -d "${TMPDIR:-/tmp}/pxb-guest-XXXXXX")
trap 'rm -rf "$stage"' EXIT
# mktemp makes it 0700, and it becomes the guest's /: the user could run nothing.
chmod 0755 "$stage"

mkdir -p "$stage/bin" "$stage/sbin" "$stage/etc" "$stage/proc" "$stage/sys" "$stage/dev" \
    "$stage/tmp" "$stage/root" "$stage/home/user" "$stage/opt/pxb/bin" "$stage/opt/pxb/suid" \
    "$stage/opt/pxb/sgid" "$stage/opt/pxb/cap"
chmod 1777 "$stage/tmp"

busybox=$(command -v busybox)
if ldd "$busybox" >/dev/null 2>&1; then
    echo "make-guest: $busybox is not static (install busybox-static)" >&2
    exit 1
fi
cp "$busybox" "$stage/bin/busybox"
# The list names busybox itself: a link onto itself would make /bin/busybox
# a loop and the kernel could not start /init.
for applet in $("$busybox" --list); do
    [ "$applet" = busybox ] || ln -s busybox "$stage/bin/$applet"
done

. "$(dirname "$0")/guest-files.sh"

setcap=$(command -v setcap || echo /usr/sbin/setcap)
[ -x "$setcap" ] || { echo "make-guest: no setcap (install libcap2-bin)" >&2; exit 1; }
copy_with_libraries "$setcap" "$stage/sbin/setcap"

# The programs without their debugging sections (the code is untouched):
# three copies of each would make the guest several times larger, slower to boot.
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    program=$1
    shift
    name=$(basename "$program")
    copy_with_libraries "$program" "$stage/opt/pxb/bin/$name"
    strip --strip-debug "$stage/opt/pxb/bin/$name"
    cp "$stage/opt/pxb/bin/$name" "$stage/opt/pxb/suid/$name"
    cp "$stage/opt/pxb/bin/$name" "$stage/opt/pxb/cap/$name"
    chmod 0755 "$stage/opt/pxb/bin/$name" "$stage/opt/pxb/cap/$name"
    chmod 4755 "$stage/opt/pxb/suid/$name"
    case $name in
        pxbio | pxbtest)
            cp "$stage/opt/pxb/bin/$name" "$stage/opt/pxb/sgid/$name"
            chmod 2755 "$stage/opt/pxb/sgid/$name"
            ;;
    esac
done
[ $# -gt 0 ] && shift
for tool in "$@"; do
    copy_with_libraries "$tool" "$stage/bin/$(basename "$tool")"
done

terminfo=$(find /etc/terminfo /lib/terminfo /usr/share/terminfo -name xterm-256color 2>/dev/null | head -n 1)
[ -n "$terminfo" ] || { echo "make-guest: no xterm-256color terminfo (install ncurses-base)" >&2; exit 1; }
mkdir -p "$stage/usr/share/terminfo/x"
cp "$terminfo" "$stage/usr/share/terminfo/x/xterm-256color"

[ -d /usr/lib/locale/C.utf8 ] || { echo "make-guest: no C.utf8 locale (libc-bin)" >&2; exit 1; }
mkdir -p "$stage/usr/lib/locale"
cp -R /usr/lib/locale/C.utf8 "$stage/usr/lib/locale/"

# pxb7342 is the system user the kit's package makes for its services (in
# the group nogroup), whom pxbmodbusd becomes when root starts it.
cat > "$stage/etc/passwd" <<PASSWD
root:x:0:0:root:/root:/bin/sh
user:x:1000:1000:user:/home/user:/bin/sh
pxb7342:x:999:65534:PXB-7342 kit services:/nonexistent:/usr/sbin/nologin
PASSWD
cat > "$stage/etc/group" <<GROUP
root:x:0:
tty:x:5:
user:x:1000:
nogroup:x:65534:
GROUP
echo /bin/sh > "$stage/etc/shells"

cp "$init" "$stage/init"
chmod 0755 "$stage/init"

# Every file belongs to root in the guest; /init gives the user its home.
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 > "$output.part"
mv "$output.part" "$output"
