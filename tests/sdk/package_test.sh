#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# package_test.sh BUILD WORK: `cpack -G DEB` of BUILD into WORK; the packages
# hold the programs, the library, the headers, pxb7342.pc, the CMake files and
# the manual pages, and no test program. In CI (CI=true, as root) they are
# installed with apt-get, checked with man -w and pkg-config, and removed.
set -euo pipefail
build=$1
work=$2
python_tests=$(cd "$(dirname "$0")/../python" && pwd)

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
kit_deb=$(ls "$work"/pxb7342_*.deb)
dev_deb=$(ls "$work"/pxb7342-dev_*.deb)
python_deb=$(ls "$work"/python3-pxb7342_*_all.deb)
dpkg-deb --contents "$kit_deb" | awk '{print $6}' >"$work/kit.list"
dpkg-deb --contents "$dev_deb" | awk '{print $6}' >"$work/dev.list"
dpkg-deb --contents "$python_deb" | awk '{print $6}' >"$work/python.list"
echo "== $(basename "$kit_deb")"; cat "$work/kit.list"
echo "== $(basename "$dev_deb")"; cat "$work/dev.list"
echo "== $(basename "$python_deb")"; cat "$work/python.list"

failed=0
expect() {  # expect LIST PATTERN...: every pattern matches a path of LIST
  local list=$1; shift
  for pattern in "$@"; do
    grep -Eq "$pattern" "$work/$list.list" || { echo "missing in $list: $pattern" >&2; failed=1; }
  done
}
expect kit '^\./usr/bin/pxbutil$' '^\./usr/bin/pxbcal$' '^\./usr/bin/pxbsim$' '^\./usr/bin/pxbio$' '^\./usr/bin/pxbtest$' \
  '^\./usr/libexec/pxb7342/dademo$' '^\./usr/libexec/pxb7342/dodemo$' '^\./usr/libexec/pxb7342/didemo$' \
  "/libpxb7342\.so\.${PXB_EXPECTED_VERSION//./[.]}$" '/man1/pxbutil\.1' '/man1/pxbcal\.1' '/man1/dademo\.1' '/man1/didemo\.1' \
  '/man7/pxb7342\.7' '^\./usr/share/doc/pxb7342/LICENSE$'
expect dev '^\./usr/include/pxb7342/cardio\.h$' '^\./usr/include/pxb7342/textcon\.h$' \
  '/libpxb7342\.so$' '/libpxb7342\.a$' '/pkgconfig/pxb7342\.pc$' '/cmake/PXB7342/PXB7342Config\.cmake$' \
  '/cmake/PXB7342/PXB7342ConfigVersion\.cmake$' '/man3/pxb7342\.3' '/man3/textcon\.3' \
  '/examples/dademo\.cpp$'
if grep -Eh '_test$|_tests$|_refusing$|_bench$|scrmodel|/tests?/|R\.COM$' "$work/kit.list" "$work/dev.list"; then
  echo "test programs in the packages (above)" >&2
  failed=1
fi
expect kit '/libpxb7342-core\.so\.1$'
expect dev '^\./usr/include/pxb7342/card\.h$' '/libpxb7342-core\.so$' '/pkgconfig/pxb7342-core\.pc$'
expect python '/dist-packages/pxb7342/__init__\.py$' '/dist-packages/pxb7342/py\.typed$' \
  '/dist-packages/pxb7342_pytest\.py$' '/dist-packages/pxb7342-[0-9.]+\.dist-info/entry_points\.txt$'
# The Python package loads the library of the kit's package, of its version.
dpkg-deb --field "$python_deb" Depends | grep -Eq "(^|, )$(dpkg-deb --field "$kit_deb" Package) \(= $PXB_EXPECTED_VERSION\)" ||
  { echo "python3-pxb7342 does not depend on the library's package of its version" >&2; failed=1; }
dpkg-deb --field "$kit_deb" Depends | grep -q 'libc6' ||
  { echo "no shared-library dependencies in $(basename "$kit_deb")" >&2; failed=1; }
((failed == 0)) || exit 1

if [[ ${CI:-} != true || $(id -u) -ne 0 ]]; then
  echo "not installed: only CI (CI=true, as root) installs the packages"
  exit 0
fi
trap 'dpkg -P python3-pxb7342 pxb7342-dev pxb7342 >/dev/null 2>&1 || true' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-download "$kit_deb" "$dev_deb" "$python_deb" >"$work/apt.log" 2>&1 ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$kit_deb" "$dev_deb" "$python_deb" >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
man -w pxbutil
man -w 3 pxb7342
version=$(pkg-config --modversion pxb7342)
echo "pkg-config --modversion pxb7342: $version"
[[ $version == "$PXB_EXPECTED_VERSION" ]] || { echo "expected $PXB_EXPECTED_VERSION" >&2; exit 1; }
pxbutil --version
# The Python package's suite on the installed package, library and pxbsim:
# no path of the build tree, the plugin found by its entry point.
(cd "$work" && env -u PYTHONPATH -u PXB7342_LIBRARY -u PYTEST_PLUGINS PXBSIM=/usr/bin/pxbsim \
   PXB_EXPECTED_VERSION="$PXB_EXPECTED_VERSION" PYTHONDONTWRITEBYTECODE=1 \
   /usr/bin/python3 "$python_tests/run_suite.py" -q "$python_tests")
