#!/bin/sh
# SPDX-License-Identifier: MIT
# run_pytest.sh PYTHON [--needs MODULE=PACKAGE]... [--tool TOOL=PACKAGES]...
#               FILE [PYTEST ARGS...]
# pytest on FILE. Status 77 (skipped) when pytest or a module it --needs is
# missing from PYTHON, when a --tool is on neither PATH nor /usr/sbin, or
# when every test it ran was skipped; pytest's own status otherwise. The
# skip line names the Debian packages that bring what is missing.
python=$1
shift
modules=pytest
packages=python3-pytest
tools=
while :; do
  case $1 in
    --needs)
      modules="$modules ${2%%=*}"
      packages="$packages, ${2#*=}"
      shift 2
      ;;
    --tool)
      tools="$tools $2"
      shift 2
      ;;
    *) break ;;
  esac
done
if ! "$python" -c "import $(echo $modules | sed 's/ /, /g')" 2>/dev/null; then
  echo "$python has no $(echo $modules | sed 's/ / or /g') ($packages): skipped"
  exit 77
fi
for entry in $tools; do
  tool=${entry%%=*}
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "no $tool (${entry#*=}): skipped"
    exit 77
  fi
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$python" -m pytest -q -rs -p no:cacheprovider "$@" >"$out" 2>&1
status=$?
cat "$out"
if [ $status -eq 0 ] && ! tail -n 1 "$out" | grep -q ' passed'; then
  exit 77
fi
exit $status
