#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a Debian machine for the kit, builds it, and runs pxbutil on the
# simulated card (run) or every test (test).
set -euo pipefail

cd "$(dirname "$0")/.."

# What the build and the programs need (run), and the test toolchain besides
# (test): compilers and runtimes of the tests, emulators, packaging tools.
RUN_PACKAGES=(cmake ninja-build g++ binutils pkg-config libncurses-dev ncurses-term libmodbus-dev libmosquitto-dev
          libwebsockets-dev libsodium-dev libprotobuf-c-dev protobuf-c-compiler)
TEST_PACKAGES=(libvterm-dev lintian
          libgtest-dev libgmock-dev libbenchmark-dev dosbox dpkg-dev file man-db
          console-data zlib1g-dev nlohmann-json3-dev libxml2-utils
          qemu-system-x86 busybox-static cpio libcap2-bin clang libclang-rt-dev clang-format
          mbpoll python3-pymodbus python3-pytest python3-junitparser iproute2 systemd
          abigail-tools git python3-venv python3-pip
          gcc-12 make libelf1 libssl3 gpiod libiio-utils iiod udev dkms strace linux-source-6.1
          mosquitto mosquitto-clients python3-paho-mqtt openssl sigrok-cli vde2
          chromium python3-websockets)

mode=${1:-run}
case $mode in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: tools/kit.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
# npm: Debian's only where the machine has none of its own (a Node.js from
# elsewhere brings its npm, and Debian's npm package conflicts with it).
if [[ $mode == test ]] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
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
# run builds the kit alone (its toolchain has no test framework); test
# builds the tests too.
tests=ON
[[ $mode == run ]] && tests=OFF
cmake -S . -B build -G Ninja -DPXB_WERROR=$werror -DPXB_TESTS=$tests >/dev/null
cmake --build build

# From npm, for the servers' tests (they show as skipped without them):
# modbus-serial and mqtt, clients of the Node world for the tests of
# pxbmodbusd and pxbmqttd, and playwright-core, which drives Debian's
# chromium for pxbwebd's (no browser of its own is downloaded). One install
# for all: npm drops what an install does not name.
if command -v npm >/dev/null &&
  [[ ! -d build/npm/node_modules/modbus-serial || ! -d build/npm/node_modules/mqtt ||
    ! -d build/npm/node_modules/playwright-core ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --silent --no-save --no-audit --no-fund --omit=optional \
    --prefix build/npm modbus-serial@8 mqtt@5 playwright-core@1 ||
    echo "kit.sh: npm could not install modbus-serial, mqtt and playwright-core: their tests are skipped" >&2
fi

case $mode in
  run)
    card=${PXB7342_CARD:-sim}
    case $card in
      sim) echo "kit.sh: pxbutil on the simulated card \"default\" (PXB7342_CARD=sim:NAME or hw picks another)" ;;
      sim:*) echo "kit.sh: pxbutil on the simulated card \"${card#sim:}\" (PXB7342_CARD picks another)" ;;
      *) echo "kit.sh: pxbutil on PXB7342_CARD=$card (unset it for the simulated card)" ;;
    esac
    exec build/bin/pxbutil
    ;;
  test)
    # The sources as .clang-format has them.
    [[ ${CI:-} == true ]] && tools/format.sh --check
    # What the DOS and real-card tests run on. Without it their tests show as
    # skipped; CI, which must run them, fails instead.
    fetch() {
      local what=$1
      shift
      "$@" && return 0
      if [[ ${CI:-} == true ]]; then
        echo "kit.sh: could not fetch $what ($*); CI needs it" >&2
        exit 1
      fi
      echo "kit.sh: could not fetch $what ($*); its tests will be skipped" >&2
    }
    fetch "the i386 DOSBox of the DOS tests" tests/dos/fetch-i386-dosbox.sh build/i386-dosbox
    fetch "the guest kernel of the real-card tests" tests/realpc/fetch-guest-kernel.sh build/guest-kernel
    # No process or simulated card a test made outlives the run.
    tools/leftovers.sh --cards >build/cards-before-tests
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    tools/leftovers.sh --cards-before build/cards-before-tests build
    if [[ ${CI:-} == true ]]; then
      # The suite again under AddressSanitizer and UndefinedBehaviorSanitizer
      # (the DOS build and its tests left out).
      cmake -S . -B build-sanitize -G Ninja -DPXB_WERROR=ON -DPXB_SANITIZE=address,undefined \
        -DPXB_DOS=OFF >/dev/null
      cmake --build build-sanitize
      LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
      tools/leftovers.sh --cards-before build/cards-before-tests build-sanitize
      # The kit as a Release build (-O3) makes it, where GCC's warnings
      # differ; the tests left out.
      cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPXB_WERROR=ON -DPXB_TESTS=OFF \
        -DPXB_DOS=OFF >/dev/null
      cmake --build build-release
      # The fuzz targets replay their corpus and fuzz for 30 s each.
      fuzz/run.sh 30
    fi
    ;;
  *)
    echo "usage: tools/kit.sh [run|test]" >&2
    exit 2
    ;;
esac
