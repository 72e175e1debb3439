#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# exports_test.sh INCLUDE_DIR LIBRARY...: each library (libpxb7342.so, .a)
# defines, as global symbols, exactly the functions that the installed
# headers in INCLUDE_DIR declare, nothing of the kit's insides.
set -euo pipefail
include_dir=$1
shift

# A declaration: a statement (up to ";", after the last brace) outside
# comments and directives that ends in ")"; the function is the name right
# before its first "(".
declared=$(cat "$include_dir"/*.h | grep -vE '^\s*(//|#)' | tr '\n' ' ' | tr ';' '\n' |
           sed -E 's/.*[{}]//; s/\s+$//' | grep -E '\)$' |
           sed -E 's/^([^(]*[^A-Za-z0-9_(])?([A-Za-z_][A-Za-z0-9_]*)\(.*/\2/' | sort -u)
[[ -n $declared ]] || { echo "no function declared in $include_dir" >&2; exit 1; }

failed=0
for library in "$@"; do
  case $library in
    *.a) symbols=$(nm -g --defined-only "$library") ;;
    *) symbols=$(nm -D --defined-only "$library") ;;
  esac
  defined=$(awk 'NF == 3 {print $3}' <<<"$symbols" | sort -u)
  extra=$(comm -13 <(echo "$declared") <(echo "$defined"))
  missing=$(comm -23 <(echo "$declared") <(echo "$defined"))
  if [[ -n $extra ]]; then
    echo "$library defines $(wc -l <<<"$extra") names the headers do not declare, such as:" >&2
    sed -n 1,20p <<<"$extra" >&2
    failed=1
  fi
  if [[ -n $missing ]]; then
    echo "$library lacks declared functions:" $missing >&2
    failed=1
  fi
done
exit $failed
