#!/bin/sh
# SPDX-License-Identifier: MIT
# Takes the kernel image for the real-card guest out of Debian's kernel
# package without installing it: installing linux-image-amd64 pulls udev and
# initramfs-tools and unpacks 400 MB, while the guest needs only the
# compressed image, whose drivers for a serial console are built in.
#
# Usage: fetch-guest-kernel.sh [DIR]   (default /var/cache/pxb7342/guest-kernel)
# Leaves DIR/vmlinuz. Exit status 0 when it is there, 1 when it could not
# be had.
set -eu

dir=${1:-/var/cache/pxb7342/guest-kernel}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [ -s "$dir/vmlinuz" ]; then
    echo "guest kernel ready: $dir/vmlinuz"
    exit 0
fi

# The versioned package that the meta-package names, e.g. linux-image-6.1.0-59-amd64.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >"$dir/update.log" 2>&1 || true
    package=$(kernel_package)
fi
if [ -z "$package" ]; then
    echo "fetch-guest-kernel: no linux-image-amd64 in the package lists (apt-get update?)" >&2
    exit 1
fi

work=$dir/download
rm -rf "$work"
mkdir -p "$work"
# apt's sandbox user may not write here; the download is checked all the same.
(cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package") >"$dir/download.log" 2>&1 || {
    echo "fetch-guest-kernel: apt-get download $package failed (see $dir/download.log)" >&2
    exit 1
}
dpkg-deb --fsys-tarfile "$work"/*.deb | (cd "$work" && tar -x --wildcards './boot/vmlinuz-*')
image=$(ls "$work"/boot/vmlinuz-* 2>/dev/null | head -n 1)
if [ -z "$image" ]; then
    echo "fetch-guest-kernel: no kernel image in $package" >&2
    exit 1
fi
mv "$image" "$dir/vmlinuz.part"
mv "$dir/vmlinuz.part" "$dir/vmlinuz"
echo "$package" > "$dir/package"
rm -rf "$work"
echo "guest kernel ready: $dir/vmlinuz ($package)"
