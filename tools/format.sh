#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Formats the kit's C and C++ sources with clang-format and .clang-format;
# with --check, changes nothing and fails naming the files that differ.
set -euo pipefail

cd "$(dirname "$0")/.."

check=false
case ${1:-} in
  "") ;;
  --check) check=true ;;
  *)
    echo "usage: tools/format.sh [--check]" >&2
    exit 2
    ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is missing (sudo apt-get install -y clang-format)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if $check; then
  status=0
  for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
      echo "format.sh: $file is not formatted" >&2
      status=1
    fi
  done
  exit $status
fi
clang-format -i "${files[@]}"
