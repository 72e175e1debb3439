#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# venv_test.sh PYTHON SOURCE WORK: `pip install ./python` into a fresh venv
# with no package index (no network), then the pytest suite on what pip
# installed, its plugin found by the entry point; then the plugin's tests as
# the build tree runs them (PYTHONPATH and PYTEST_PLUGINS), the package
# installed beside them, as on a developer's machine with the kit. Exit 77 (skipped) where the
# venv module or pytest is missing. PXB7342_LIBRARY and PXBSIM come from CTest.
set -euo pipefail
python=$1
source=$2
work=$3

rm -rf "$work"
if ! "$python" -m venv --system-site-packages "$work/venv" >"$work.log" 2>&1; then
  echo "SKIPPED: no venv for $python (Debian: python3-venv)"; cat "$work.log"; exit 77
fi
"$work/venv/bin/python" -c 'import pytest' 2>/dev/null ||
  { echo "SKIPPED: no pytest (Debian: python3-pytest)"; exit 77; }
"$work/venv/bin/pip" install --no-index --no-cache-dir "$source/python"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
[[ -f $site/pxb7342/card.py && -f $site/pxb7342/py.typed ]] ||
  { echo "pip did not install the package into $site" >&2; exit 1; }
cd "$work"
env -u PYTHONPATH -u PYTEST_PLUGINS PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" "$source/tests/python/run_suite.py" -q "$source/tests/python"
env PYTHONPATH="$source/python" PYTEST_PLUGINS=pxb7342_pytest PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" "$source/tests/python/run_suite.py" -q "$source/tests/python/test_plugin.py"
