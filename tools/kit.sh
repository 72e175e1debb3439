#!/usr/bin/env bash
# Sets up a Debian machine for the kit, builds it, and runs pxbutil on the
# simulated card (run) or every test (test).
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++ binutils pkg-config libncurses-dev ncurses-term libvterm-dev
          libgtest-dev libgmock-dev libbenchmark-dev dosbox clang libclang-rt-dev)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  else
    echo "kit.sh: missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

werror=OFF
[[ ${CI:-} == true ]] && werror=ON
cmake -S . -B build -G Ninja -DPXB_WERROR=$werror >/dev/null
cmake --build build

case ${1:-run} in
  run)
    exec build/bin/pxbutil
    ;;
  test)
    [[ -x tests/dos/fetch-i386-dosbox.sh ]] && tests/dos/fetch-i386-dosbox.sh build/i386-dosbox || true
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    # CI also replays the fuzz corpus and fuzzes each target for 30 s.
    if [[ ${CI:-} == true ]]; then
      fuzz/run.sh 30
    fi
    ;;
  *)
    echo "usage: tools/kit.sh [run|test]" >&2
    exit 2
    ;;
esac
