#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian_test.sh WORK: the Debian packages that package_test.sh made in WORK
# pass lintian without an error or a warning. Exit 77 (skipped) without
# lintian.
set -euo pipefail
work=$1
command -v lintian >/dev/null || { echo "lintian is not installed (Debian's lintian)"; exit 77; }
debs=("$work"/*.deb)
[[ -e ${debs[0]} ]] || { echo "no packages in $work" >&2; exit 1; }
lintian --fail-on error,warning --no-tag-display-limit "${debs[@]}"
echo "lintian: no error, no warning in ${#debs[@]} packages"
