#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# package_test.sh BUILD WORK: `cpack -G DEB` of BUILD into WORK; the packages
# hold the library (libpxb7342-1), the programs (pxb7342), the headers,
# pxb7342.pc, the CMake files and the examples (pxb7342-dev), the compressed
# manual pages, a copyright file and a changelog each, and no test program.
#
# package_test.sh --installed WORK CONSUMER_TEST: the packages of WORK
# installed with apt-get, as root, into a throwaway root: a mount namespace
# of its own whose /usr, /etc and /var are overlays on the machine's, their
# changes in memory, gone with the namespace (the machine's service
# managers out of the packages' sight). There they are checked with man -w
# and pkg-config, the installed examples are copied, built with their
# Makefile and run (CONSUMER_TEST, its InstalledExample cases), and the
# Python package's suite runs on the installed package. The machine is left
# as it was, a kit installed on it too. Exit 77 (skipped) unless root.
set -euo pipefail
packages=(libpxb7342-1 pxb7342 pxb7342-dev python3-pxb7342 pxb7342-dkms)
installed=(libpxb7342-1 pxb7342 pxb7342-dev python3-pxb7342)
python_tests=$(cd "$(dirname "$0")/../python" && pwd)

deb_of() { ls "$work/${1}_"*.deb; }

# What the machine holds of the kit: the packages' states, and the files.
host_state() {
  dpkg-query -W -f='${Package} ${Status} ${Version}\n' "${installed[@]}" 2>/dev/null || true
  ls -ld /usr/bin/pxbutil /usr/bin/pxbsim /usr/include/pxb7342 /usr/lib/python3/dist-packages/pxb7342 2>&1 || true
}

# In the namespace: the throwaway root, then the packages in it.
install_and_check() {
  local scratch=$work/throwaway dir
  mkdir -p "$scratch"
  mount -t tmpfs pxb-package-test "$scratch"
  for dir in /usr /etc /var; do
    mkdir -p "$scratch/upper$dir" "$scratch/work$dir"
    mount -t overlay pxb-package-test -o "lowerdir=$dir,upperdir=$scratch/upper$dir,workdir=$scratch/work$dir" "$dir"
  done
  for dir in /run/systemd /run/udev; do
    [[ -d $dir ]] && mount -t tmpfs pxb-package-test "$dir"
  done

  local debs=()
  for package in "${installed[@]}"; do debs+=("$(deb_of "$package")"); done
  # --reinstall: a kit of the same version on the machine is replaced by
  # these packages, not taken for them.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-download "${debs[@]}" >"$work/apt.log" 2>&1 ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "${debs[@]}" >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
  for package in "${installed[@]}"; do
    [[ $(dpkg-query -W -f='${Status} ${Version}' "$package") == "install ok installed $PXB_EXPECTED_VERSION" ]] ||
      { echo "$package $PXB_EXPECTED_VERSION is not installed in the throwaway root" >&2; exit 1; }
  done
  man -w pxbutil
  man -w 3 cardio
  # man pxb7342_open, man 3 pxb7342_da_write: the card API's page, found by the function's name.
  local page
  for page in pxb7342_open "3 pxb7342_da_write"; do
    # shellcheck disable=SC2086 # "3 NAME" is two words for man
    man $page | grep -q "${page#3 }(" || { echo "man $page shows no page that describes it" >&2; exit 1; }
  done
  # man pxb7342: the kit as a whole, section 7 (the driver's page is cardio(3)).
  [[ $(man -w pxb7342) == */man7/pxb7342.7.gz ]] || { echo "man pxb7342 is not section 7" >&2; exit 1; }
  local version
  version=$(pkg-config --modversion pxb7342)
  echo "pkg-config --modversion pxb7342: $version"
  [[ $version == "$PXB_EXPECTED_VERSION" ]] || { echo "expected $PXB_EXPECTED_VERSION" >&2; exit 1; }
  pxbutil --version
  # The examples as their README has it: copied, built, run.
  rm -rf "$work/examples"
  cp -r /usr/share/doc/pxb7342/examples "$work/examples"
  make -C "$work/examples"
  PXB_SDK_EXAMPLES=$work/examples "$consumer_test" --gtest_filter='Built/InstalledExample.*'
  # The Python package's suite on the installed package, library and pxbsim:
  # no path of the build tree, the plugin found by its entry point.
  (cd "$work" && env -u PYTHONPATH -u PXB7342_LIBRARY -u PYTEST_PLUGINS PXBSIM=/usr/bin/pxbsim \
     PXB_EXPECTED_VERSION="$PXB_EXPECTED_VERSION" PYTHONDONTWRITEBYTECODE=1 \
     /usr/bin/python3 "$python_tests/run_suite.py" -q "$python_tests")
  # The plugin's tests as the build tree runs them (PYTEST_PLUGINS, the
  # source's package), the package installed beside them.
  (cd "$work" && env -u PXB7342_LIBRARY PYTHONPATH="$python_tests/../../python" PYTEST_PLUGINS=pxb7342_pytest \
     PXBSIM=/usr/bin/pxbsim PYTHONDONTWRITEBYTECODE=1 \
     /usr/bin/python3 "$python_tests/run_suite.py" -q "$python_tests/test_plugin.py")
}

case ${1:-} in
  --in-namespace)
    work=$2
    consumer_test=$3
    install_and_check
    exit 0
    ;;
  --installed)
    work=$2
    consumer_test=$3
    if [[ $(id -u) -ne 0 ]]; then
      echo "SKIPPED: installing the packages into a throwaway root needs root"
      exit 77
    fi
    case $work/ in
      /usr/* | /etc/* | /var/*)
        echo "package_test.sh: $work is under /usr, /etc or /var, which the throwaway root covers" >&2
        exit 1
        ;;
    esac
    before=$(host_state)
    unshare --mount --propagation private -- "$0" --in-namespace "$work" "$consumer_test"
    after=$(host_state)
    if [[ $before != "$after" ]]; then
      echo "the machine's kit changed:" >&2
      diff <(echo "$before") <(echo "$after") >&2
      exit 1
    fi
    echo "the machine's kit is as it was:"
    echo "$before"
    exit 0
    ;;
esac

build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$(deb_of "$package")
  dpkg-deb --contents "${deb[$package]}" | awk '{print $6}' >"$work/$package.list"
  echo "== $(basename "${deb[$package]}")"; cat "$work/$package.list"
done
failed=0
expect() {  # expect PACKAGE PATTERN...: every pattern matches a path of PACKAGE
  local list=$1; shift
  for pattern in "$@"; do
    grep -Eq "$pattern" "$work/$list.list" || { echo "missing in $list: $pattern" >&2; failed=1; }
  done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for package in "${packages[@]}"; do
  expect "$package" "^\./usr/share/doc/$package/copyright\$" "^\./usr/share/doc/$package/changelog\.gz\$"
done
so_version=${PXB_EXPECTED_VERSION//./[.]}
expect libpxb7342-1 "^\./usr/lib/$multiarch/libpxb7342\.so\.$so_version\$" "^\./usr/lib/$multiarch/libpxb7342\.so\.1\$" \
  "^\./usr/lib/$multiarch/libpxb7342-core\.so\.$so_version\$" "^\./usr/lib/$multiarch/libpxb7342-core\.so\.1\$"
expect pxb7342 '^\./usr/bin/pxbutil$' '^\./usr/bin/pxbcal$' '^\./usr/bin/pxbsim$' '^\./usr/bin/pxbio$' '^\./usr/bin/pxbtest$' \
  '^\./usr/libexec/pxb7342/dademo$' '^\./usr/libexec/pxb7342/dodemo$' '^\./usr/libexec/pxb7342/didemo$' \
  '/man1/pxbutil\.1\.gz$' '/man1/pxbcal\.1\.gz$' '/man1/dademo\.1\.gz$' '/man1/didemo\.1\.gz$' \
  '/man7/pxb7342\.7\.gz$' '^\./usr/share/doc/pxb7342/LICENSE$'
expect pxb7342-dev '^\./usr/include/pxb7342/cardio\.h$' '^\./usr/include/pxb7342/textcon\.h$' \
  '^\./usr/include/pxb7342/dos_console\.h$' '^\./usr/include/pxb7342/api\.h$' '^\./usr/include/pxb7342/card\.h$' \
  "^\./usr/lib/$multiarch/libpxb7342\.so\$" "^\./usr/lib/$multiarch/libpxb7342-core\.so\$" \
  "^\./usr/lib/$multiarch/libpxb7342\.a\$" "^\./usr/lib/$multiarch/pkgconfig/pxb7342\.pc\$" \
  '/cmake/PXB7342/PXB7342Config\.cmake$' '/cmake/PXB7342/PXB7342ConfigVersion\.cmake$' \
  '/man3/cardio\.3\.gz$' '/man3/textcon\.3\.gz$' '/examples/dademo\.cpp$' '/examples/Makefile$'
expect pxb7342-dev '/pkgconfig/pxb7342-core\.pc$'
# A page per function (links to cardio(3)): the first and a later one of card.h.
expect pxb7342-dev '/man3/pxb7342_open\.3\.gz$' '/man3/pxb7342_da_write\.3\.gz$' '/man3/_7342_Init\.3\.gz$'
expect python3-pxb7342 '/dist-packages/pxb7342/__init__\.py$' '/dist-packages/pxb7342/py\.typed$' \
  '/dist-packages/pxb7342_pytest\.py$' '/dist-packages/pxb7342-[0-9.]+\.dist-info/entry_points\.txt$'
# The Python package loads the library of the runtime package, of its version.
dpkg-deb --field "${deb[python3-pxb7342]}" Depends | grep -Eq "(^|, )libpxb7342-1 \(= $PXB_EXPECTED_VERSION\)" ||
  { echo "python3-pxb7342 does not depend on the library's package of its version" >&2; failed=1; }
if grep -Eh '_test$|_tests$|_refusing$|_bench$|scrmodel|/tests?/|R\.COM$' "$work"/*.list; then
  echo "test programs in the packages (above)" >&2
  failed=1
fi
if grep -Eh '/man/.*\.[1-9]$' "$work"/*.list; then
  echo "manual pages not compressed (above)" >&2
  failed=1
fi
dpkg-deb --field "${deb[libpxb7342-1]}" Depends | grep -q 'libc6' ||
  { echo "no shared-library dependencies in libpxb7342-1" >&2; failed=1; }
dpkg-deb --field "${deb[pxb7342-dev]}" Depends | grep -q 'libpxb7342-1 (= ' ||
  { echo "pxb7342-dev does not depend on its library's version" >&2; failed=1; }
((failed == 0)) || exit 1
