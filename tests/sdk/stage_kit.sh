#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stage_kit.sh BUILD STAGE: installs the kit of BUILD into STAGE/root with
# DESTDIR (prefix /usr), then builds the programs of consumer/ outside the
# kit's tree against the staged kit, with pkg-config and with find_package,
# into STAGE/bin.
set -euo pipefail
build=$1
stage=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$stage"
mkdir -p "$stage/bin"
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >"$stage/install.log"
root=$stage/root

# pkg-config finds the staged pxb7342.pc and puts the staging root before
# its paths, as for any sysroot.
pc_dir=$(dirname "$(find "$root" -name pxb7342.pc)")
export PKG_CONFIG_PATH=$pc_dir
export PKG_CONFIG_SYSROOT_DIR=$root
flags=$(pkg-config --cflags --libs pxb7342)
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/consumer/hello.c" $flags -o "$stage/bin/hello_c_pkgconfig"
c++ -std=c++17 -Wall -Wextra -Werror "$here/consumer/hello.cpp" $flags -o "$stage/bin/hello_cpp_pkgconfig"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/consumer/own_names.c" $flags -o "$stage/bin/own_names_pkgconfig"

# The installed examples, copied and built with their own Makefile as a
# reader of the documentation would.
cp -r "$root/usr/share/doc/pxb7342/examples" "$stage/examples"
make -C "$stage/examples" CXXFLAGS="-O2 -Wall -Wextra -Werror" >"$stage/examples.log" 2>&1 ||
  { cat "$stage/examples.log"; exit 1; }
for demo in dademo dodemo didemo; do
  cp "$stage/examples/$demo" "$stage/bin/example_$demo"
done

cmake -S "$here/consumer" -B "$stage/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
      >"$stage/cmake.log"
cmake --build "$stage/cmake-build" >>"$stage/cmake.log"
cp "$stage/cmake-build/hello_c_cmake" "$stage/cmake-build/hello_cpp_cmake" \
   "$stage/cmake-build/hello_c_cmake_static" "$stage/cmake-build/own_names_cmake_static" "$stage/bin/"

# Each links the shared library, which the tests find in the stage; the
# static one does not.
lib_dir=$(dirname "$(find "$root" -name 'libpxb7342.so.1')")
for program in "$stage"/bin/*; do
  needs_library=yes
  [[ $program == *_static ]] && needs_library=no
  if readelf -d "$program" | grep -q 'NEEDED.*\[libpxb7342\.so\.1\]'; then
    linked=yes
  else
    linked=no
  fi
  [[ $linked == "$needs_library" ]] ||
    { echo "$program: links libpxb7342.so.1: $linked, should: $needs_library" >&2; exit 1; }
done
echo "$lib_dir" >"$stage/lib_dir"
echo "staged in $root; programs in $stage/bin"
