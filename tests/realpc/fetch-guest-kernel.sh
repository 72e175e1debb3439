#!/bin/sh
# SPDX-License-Identifier: MIT
# Takes the kernel of the real-card guest out of Debian's packages without
# installing them: installing linux-image-amd64 pulls udev and
# initramfs-tools and unpacks 400 MB, while the guest needs only the
# compressed image (its drivers for a serial console are built in) and the
# IIO core module.
#
# With it come the headers of exactly that kernel (linux-headers-ABI,
# -common, linux-kbuild, the compiler package), unpacked into DIR: a module
# built against any other kernel is refused at load. The image and the
# headers are one matched set; when the package lists name another version
# than the one in DIR, DIR is fetched anew.
#
# Usage: fetch-guest-kernel.sh [DIR]   (default /var/cache/pxb7342/guest-kernel)
# Leaves DIR/vmlinuz, DIR/modules/industrialio.ko, DIR/build (the headers'
# build tree for make -C) and DIR/package ("PACKAGE VERSION ABI").
# Exit status 0 when all are there, 1 when they could not be had.
set -eu

dir=${1:-/var/cache/pxb7342/guest-kernel}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

complete() {
    [ -s "$dir/vmlinuz" ] && [ -s "$dir/modules/industrialio.ko" ] && [ -f "$dir/build/Makefile" ] &&
        [ -s "$dir/package" ]
}

# The versioned package that the meta-package names, e.g. linux-image-6.1.0-59-amd64.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
candidate() {
    apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >"$dir/update.log" 2>&1 || true
    package=$(kernel_package)
fi
if [ -z "$package" ]; then
    if complete; then
        echo "guest kernel ready: $dir ($(cat "$dir/package"); no package lists to check it against)"
        exit 0
    fi
    echo "fetch-guest-kernel: no linux-image-amd64 in the package lists (apt-get update?)" >&2
    exit 1
fi
version=$(candidate "$package")
abi=${package#linux-image-}
wanted="$package $version $abi"
if complete && [ "$(cat "$dir/package")" = "$wanted" ]; then
    echo "guest kernel ready: $dir ($wanted)"
    exit 0
fi
if [ -s "$dir/package" ]; then
    echo "fetch-guest-kernel: $dir holds $(cat "$dir/package"), the lists name $wanted: fetching anew"
fi

# The headers' package and what it depends on, each at the image's version.
headers=linux-headers-$abi
depends=$(apt-cache depends "$headers" 2>/dev/null | sed -n 's/^ *Depends: \(linux-[^ ]*\)$/\1/p')
common=$(echo "$depends" | grep -- '-common$' || true)
kbuild=$(echo "$depends" | grep '^linux-kbuild-' || true)
compiler=$(echo "$depends" | grep '^linux-compiler-' || true)
if [ -z "$common" ] || [ -z "$kbuild" ] || [ -z "$compiler" ]; then
    echo "fetch-guest-kernel: $headers and its -common, linux-kbuild and compiler packages are not in the lists" >&2
    exit 1
fi

work=$dir/download
rm -rf "$work"
mkdir -p "$work/root"
# apt's sandbox user may not write here; the download is checked all the same.
if ! (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package=$version" "$headers=$version" \
    "$common=$version" "$kbuild=$version" "$compiler=$version") >"$dir/download.log" 2>&1; then
    echo "fetch-guest-kernel: apt-get download of $package $version and its headers failed" \
        "(see $dir/download.log)" >&2
    exit 1
fi

dpkg-deb --fsys-tarfile "$work/${package}_"*.deb |
    (cd "$work" && tar -x --wildcards './boot/vmlinuz-*' "./lib/modules/$abi/kernel/drivers/iio/industrialio.ko")
for deb in "$work/${headers}_"*.deb "$work/${common}_"*.deb "$work/${kbuild}_"*.deb \
    "$work/${compiler}_"*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done
tree=$work/root/usr/src/$headers
if [ ! -s "$work/boot/vmlinuz-$abi" ] || [ ! -f "$tree/Makefile" ]; then
    echo "fetch-guest-kernel: no kernel image or headers in the packages of $package" >&2
    exit 1
fi
# The compiler package names the compiler the kernel was built with.
compiler_command=$(sed -n 's/^CC = .*\(gcc-[0-9][0-9]*\).*/\1/p' "$tree/.kernelvariables" | head -n 1)
if [ -n "$compiler_command" ] && ! command -v "$compiler_command" >/dev/null; then
    echo "fetch-guest-kernel: the headers build with $compiler_command, which is not installed" \
        "(Debian package $compiler_command)" >&2
fi

# Swap the old set for the new one, the stamp last.
rm -rf "$dir/vmlinuz" "$dir/modules" "$dir/headers" "$dir/build" "$dir/package"
mv "$work/root" "$dir/headers"
tree=$dir/headers/usr/src/$headers
# The headers' Makefile includes the -common tree by its installed path.
sed -i "s|^include /usr/src/|include $dir/headers/usr/src/|" "$tree/Makefile"
ln -s "headers/usr/src/$headers" "$dir/build"
mkdir -p "$dir/modules"
mv "$work/lib/modules/$abi/kernel/drivers/iio/industrialio.ko" "$dir/modules/"
mv "$work/boot/vmlinuz-$abi" "$dir/vmlinuz"
rm -rf "$work"
echo "$wanted" >"$dir/package"
echo "guest kernel ready: $dir ($wanted)"
