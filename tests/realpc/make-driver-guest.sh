#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds pxb7342.ko against the headers that fetch-guest-kernel.sh unpacked
# beside the guest's kernel, and makes the initramfs of the driver's guest:
# the real-card guest's, followed by a part holding the module, the IIO
# core module of the guest's kernel, Debian's gpiod, libiio-utils and iiod
# tools, udev's daemon with the driver's rule, and strace; with
# PXB_GUEST_PYTHON_PACKAGE (the kit's python/ folder) and
# PXB_GUEST_CORE_LIBRARY (libpxb7342-core as built) set, also Debian's
# python3 with the few standard modules the package imports (not the whole
# standard library), the package in /opt/pxb/python and the library in
# /opt/pxb/lib, and card_waits.py.
#
# Usage: make-driver-guest.sh OUT_DIR MODULE_SOURCE_DIR BASE_INITRD "HELPER..." KERNEL_DIR...
# (HELPER: the test helpers as built, e.g. gpio_set_together)
# The first KERNEL_DIR with a kernel in it is used. Leaves OUT_DIR/pxb7342.ko
# and OUT_DIR/driver-guest.cpio.gz. Exit status 77 (skipped) when there is no
# guest kernel with headers or no base initramfs, 1 when the build fails.
set -eu

out=$1 source=$2 base=$3 helpers=$4
shift 4

kernel=
for candidate in "$@"; do
    if [ -s "$candidate/vmlinuz" ]; then
        kernel=$candidate
        break
    fi
done
if [ -z "$kernel" ] || [ ! -f "$kernel/build/Makefile" ] || [ ! -s "$kernel/modules/industrialio.ko" ]; then
    echo "no guest kernel with its headers in $* (tests/realpc/fetch-guest-kernel.sh fetches them)"
    exit 77
fi
if [ ! -s "$base" ]; then
    echo "no guest initramfs $base (the build makes it when busybox-static, cpio and libcap2-bin are installed)"
    exit 77
fi
abi=$(sed -n 's/^.* \([^ ]*\)$/\1/p' "$kernel/package")

mkdir -p "$out/module"
out=$(cd "$out" && pwd)
cp "$source/pxb7342.c" "$source/pxb7342_compat.h" "$source/Kbuild" "$out/module/"
rm -f "$out/pxb7342.ko" "$out/driver-guest.cpio.gz"
echo "building pxb7342.ko for $abi"
make -s -C "$kernel/build" M="$out/module" modules
cp "$out/module/pxb7342.ko" "$out/pxb7342.ko"

# The module must be for the guest's kernel, or the guest refuses it.
objcopy -O binary --only-section=.modinfo "$out/pxb7342.ko" "$out/modinfo"
vermagic=$(tr '\0' '\n' <"$out/modinfo" | sed -n 's/^vermagic=//p')
rm -f "$out/modinfo"
case $vermagic in
    "$abi "*) echo "pxb7342.ko: vermagic $vermagic" ;;
    *)
        echo "pxb7342.ko was built for \"$vermagic\", not the guest's kernel $abi" >&2
        exit 1
        ;;
esac

stage=$(mktemp -d "${TMPDIR:-/tmp}/pxb-driver-guest-XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
. "$(dirname "$0")/guest-files.sh"

mkdir -p "$stage/lib/modules" "$stage/bin" "$stage/usr/bin" "$stage/usr/sbin" "$stage/etc/udev/rules.d" \
    "$stage/lib/udev/rules.d" "$stage/run"
cp "$out/pxb7342.ko" "$kernel/modules/industrialio.ko" "$stage/lib/modules/"
# Also where the kernel package and DKMS put them, for modprobe after depmod.
mkdir -p "$stage/lib/modules/$abi/kernel/drivers/iio" "$stage/lib/modules/$abi/updates/dkms"
cp "$kernel/modules/industrialio.ko" "$stage/lib/modules/$abi/kernel/drivers/iio/"
cp "$out/pxb7342.ko" "$stage/lib/modules/$abi/updates/dkms/"
missing=
for tool in gpiodetect gpioinfo gpioget gpioset gpiofind gpiomon iio_info iio_attr iiod udevadm strace; do
    path=$(command -v "$tool" || true)
    if [ -z "$path" ]; then
        missing="$missing $tool"
        continue
    fi
    copy_with_libraries "$path" "$stage/bin/$tool"
done
if [ -n "$missing" ]; then
    # The cases that need a tool say which is missing and skip.
    echo "not in the driver's guest (Debian packages gpiod, libiio-utils, iiod, udev, strace):$missing"
fi
for helper in $helpers; do
    copy_with_libraries "$helper" "$stage/bin/$(basename "$helper")"
done
if [ -e "$stage/bin/udevadm" ]; then
    ln -s udevadm "$stage/bin/systemd-udevd"
fi
cp "$source/udev/60-pxb7342.rules" "$stage/lib/udev/rules.d/"

python=/usr/bin/python3
if [ -n "${PXB_GUEST_PYTHON_PACKAGE:-}" ] && [ -n "${PXB_GUEST_CORE_LIBRARY:-}" ] && [ -x "$python" ]; then
    mkdir -p "$stage/opt/pxb/python" "$stage/opt/pxb/lib"
    cp -R "$PXB_GUEST_PYTHON_PACKAGE/pxb7342" "$stage/opt/pxb/python/"
    rm -rf "$stage/opt/pxb/python/pxb7342/__pycache__"
    copy_with_libraries "$PXB_GUEST_CORE_LIBRARY" "$stage/opt/pxb/lib/libpxb7342-core.so.1"
    copy_with_libraries "$(readlink -f "$python")" "$stage/usr/bin/python3"
    # The standard modules that the package's import loads, os.py (where
    # Python finds its library) among them, as the host has them.
    modules=$(PXB7342_LIBRARY=$PXB_GUEST_CORE_LIBRARY "$python" -S -B -c "
import sys
sys.path.insert(0, '$PXB_GUEST_PYTHON_PACKAGE')
import pxb7342, pxb7342._enums, pxb7342.card, os
for module in list(sys.modules.values()):
    path = getattr(module, '__file__', None) or ''
    if path.startswith(sys.prefix + '/lib/python3'):
        print(path)")
    for module in $modules; do
        mkdir -p "$stage$(dirname "$module")"
        case $module in
            *.so) copy_with_libraries "$module" "$stage$module" ;;
            *) cp "$module" "$stage$module" ;;
        esac
    done
    cp "$(dirname "$0")/card_waits.py" "$stage/bin/card_waits.py"
    echo "python3 and the package in the driver's guest: $(echo "$modules" | wc -w) standard modules"
else
    echo "no python3 in the driver's guest (PXB_GUEST_PYTHON_PACKAGE, PXB_GUEST_CORE_LIBRARY or $python missing)"
fi

(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$out/driver.cpio.gz"
# The kernel unpacks concatenated archives in turn, later files over earlier.
cat "$base" "$out/driver.cpio.gz" >"$out/driver-guest.cpio.gz.part"
rm -f "$out/driver.cpio.gz"
mv "$out/driver-guest.cpio.gz.part" "$out/driver-guest.cpio.gz"
echo "driver guest ready: $out/driver-guest.cpio.gz"
