# SPDX-License-Identifier: MIT
# Sourced by the scripts that make guest initramfs parts; $stage is the
# folder that becomes the guest's /.

# A file and every library the dynamic linker loads for it, at their paths.
copy_with_libraries() {
    file=$1 target=$2
    cp "$file" "$target"
    for library in $(ldd "$file" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p'); do
        if [ ! -e "$stage$library" ]; then
            mkdir -p "$stage$(dirname "$library")"
            cp -L "$library" "$stage$library"
        fi
        # A library of the build tree also goes where the dynamic linker
        # looks by itself: a setuid program ignores LD_LIBRARY_PATH and
        # $ORIGIN, and the guest has no ld.so.cache.
        case $library in
            /lib/* | /lib64/* | /usr/lib/*) ;;
            *)
                mkdir -p "$stage/usr/lib/x86_64-linux-gnu"
                cp -L "$library" "$stage/usr/lib/x86_64-linux-gnu/"
                ;;
        esac
    done
}
