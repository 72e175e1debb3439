#!/bin/sh
# SPDX-License-Identifier: MIT
# run_pytest.sh PYTHON FILE [PYTEST ARGS...]: pytest on FILE. Status 77
# (skipped) when pytest or websockets is missing, or when every test it ran
# was skipped; pytest's own status otherwise.
python=$1
shift
if ! "$python" -c "import pytest, websockets" 2>/dev/null; then
  echo "$python has no pytest or websockets (python3-pytest, python3-websockets): skipped"
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$python" -m pytest -q -rs -p no:cacheprovider "$@" >"$out" 2>&1
status=$?
cat "$out"
if [ $status -eq 0 ] && ! tail -n 1 "$out" | grep -q ' passed'; then
  exit 77
fi
exit $status
