#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# abi_test.sh SOURCE BASE LIBRARY WORK: libpxb7342 as built (LIBRARY, with
# the headers of SOURCE) keeps the interface of the library of release BASE
# (a commit of SOURCE's history, built here in WORK): every function its
# installed headers declared is still there, with the same types. New
# functions are welcome. Exit 77 (skipped) without the release's sources
# or without abidiff.
set -euo pipefail
source_dir=$1
base=$2
library=$3
work=$4

command -v abidiff >/dev/null || { echo "abidiff not found (Debian package abigail-tools)"; exit 77; }
git -C "$source_dir" cat-file -e "$base^{commit}" 2>/dev/null ||
  { echo "release $base is not in the history of $source_dir (a shallow clone?)"; exit 77; }

rm -rf "$work"
mkdir -p "$work/source"
git -C "$source_dir" archive "$base" | tar -x -C "$work/source"
cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPXB_TESTS=OFF \
  -DPXB_DOS=OFF >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" --target pxb7342 >>"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
released=$(readlink -f "$work/build/lib/libpxb7342.so")

# The release's interface: the functions its installed headers declare (a
# statement up to ";", after the last brace, ending in ")"). Everything else
# the release happened to export was never offered.
names=$(cat "$work/source/include/pxb7342/"*.h | grep -vE '^\s*(//|#)' | tr '\n' ' ' | tr ';' '\n' |
        sed -E 's/.*[{}]//; s/\s+$//' | grep -E '\)$' |
        sed -E 's/^([^(]*[^A-Za-z0-9_(])?([A-Za-z_][A-Za-z0-9_]*)\(.*/\2/' | sort -u | paste -sd '|')
[[ -n $names ]] || { echo "no function declared in the release's headers" >&2; exit 1; }
cat >"$work/interface.suppr" <<SUPPRESSIONS
[suppress_function]
  symbol_name_not_regexp = ^($names)\$
  drop = yes

[suppress_variable]
  symbol_name_regexp = .*
  drop = yes
SUPPRESSIONS

echo "interface of $base: ${names//|/ }"
abidiff --suppressions "$work/interface.suppr" \
  --headers-dir1 "$work/source/include/pxb7342" --headers-dir2 "$source_dir/include/pxb7342" \
  "$released" "$library"
