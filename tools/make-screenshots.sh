#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the pictures of docs/ anew from the programs' screens:
#   tools/make-screenshots.sh [BUILD]     (default build/)
# Builds the programs and the picture tools, plays each scene
# (tools/screen_png/screenshots.cpp) and draws its screen dump with an 8 x 16
# code-page-437 console font (Debian's console-data) in the CGA colours.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake --build "$build" --target pxbutil dademo dodemo didemo pxbcal pxb_screen_png pxb_screenshots
dumps=$(mktemp -d)
trap 'rm -rf "$dumps"' EXIT
"$build/tools/pxb_screenshots" "$build/bin" "$dumps" >/dev/null
mkdir -p docs
for dump in "$dumps"/*.bin; do
  name=$(basename "$dump" .bin)
  "$build/tools/pxb_screen_png" "$dump" "docs/$name.png"
  echo "docs/$name.png"
done
