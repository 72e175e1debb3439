#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cli_convention_test.sh BIN_DIR VERSION: every Linux program of the kit
# follows one command-line convention: -h and --help, -V and --version give
# the same answer on standard output with status 0; a bad option is one
# line "PROG: ..." and "Try 'PROG --help'." on standard error, status 2,
# nothing on standard output; an option's value goes as --opt=VALUE,
# --opt VALUE or -o VALUE alike; pxbio watch and pxbsim list speak JSON.
set -uo pipefail
bin=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pxb-cli-XXXXXX")
card="cli-$$"
trap 'rm -rf "$work"; "$bin/pxbsim" remove "$card" >/dev/null 2>&1' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# run NAME ARGS...: status, standard output and error of one run in $work/NAME.
run() {
  local name=$1
  shift
  PXB7342_CARD="sim:$card" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  echo $? >"$work/$name.status"
}

for program in pxbio pxbtest pxbsim pxbmodbusd pxbmqttd pxbwebd pxbutil dademo dodemo didemo pxbcal; do
  tool=$bin/$program
  [[ -x $tool ]] || { fail "$program: not built"; continue; }
  for pair in "-h --help" "-V --version"; do
    read -r short long <<<"$pair"
    run short "$tool" "$short"
    run long "$tool" "$long"
    [[ $(cat "$work/short.status") == 0 ]] || fail "$program $short: status $(cat "$work/short.status")"
    cmp -s "$work/short.out" "$work/long.out" || fail "$program $short and $long answer differently"
    [[ -s $work/short.out && ! -s $work/short.err ]] || fail "$program $short: no answer, or one on standard error"
  done
  [[ $(head -n1 "$work/short.out") == "$program (PXB-7342 kit) $version" ]] ||
    fail "$program -V: first line $(head -n1 "$work/short.out")"
  # An answer that cannot be written (a full disk) is a failure said in a line.
  if [[ -w /dev/full ]]; then
    for answer in --help --version; do
      PXB7342_CARD="sim:$card" "$tool" "$answer" >/dev/full 2>"$work/full.err" </dev/null
      status=$?
      mapfile -t lines <"$work/full.err"
      [[ $status == 2 && ${#lines[@]} == 1 && ${lines[0]} == "$program: cannot write standard output: "* ]] ||
        fail "$program $answer >/dev/full: status $status, standard error: $(cat "$work/full.err")"
    done
  fi
  for bad in --no-such-option -Y; do
    run bad "$tool" "$bad"
    [[ $(cat "$work/bad.status") == 2 ]] || fail "$program $bad: status $(cat "$work/bad.status")"
    [[ ! -s $work/bad.out ]] || fail "$program $bad: wrote to standard output"
    mapfile -t lines <"$work/bad.err"
    [[ ${#lines[@]} == 2 && ${lines[0]} == "$program: "* && ${lines[1]} == "Try '$program --help'." ]] ||
      fail "$program $bad: standard error is not one line and the pointer to --help: $(cat "$work/bad.err")"
  done
done

# A value too long to show whole is shown by its first 64 characters and
# "…": a huge card name, option value or batch line makes no huge error line.
long=$(head -c 100000 /dev/zero | tr '\0' 'x')
bounded() {  # bounded LABEL FILE: FILE holds a short line with the value cut, "sim:" or "--" counted
  local size
  size=$(wc -c <"$2")
  [[ $size -gt 0 && $size -lt 400 ]] && grep -qE 'x{60,64}…' "$2" && ! grep -qE 'x{65}' "$2" ||
    fail "$1: $size bytes of error, not the value cut at 64 characters: $(head -c 300 "$2")"
}
while IFS='|' read -r label command; do
  eval "run long $command"
  [[ $(cat "$work/long.status") != 0 ]] || fail "$label: status 0"
  bounded "$label" "$work/long.err"
done <<'CASES'
pxbio --card|"$bin/pxbio" --card "sim:$long" di
PXB7342_CARD|env PXB7342_CARD="sim:$long" "$bin/pxbio" di
pxbio action|"$bin/pxbio" "$long"
pxbio code|"$bin/pxbio" --card "sim:$card" da 0 "$long"
pxbio unknown option|"$bin/pxbio" "--$long"
pxbsim --card|"$bin/pxbsim" --card "$long" show
pxbsim remove|"$bin/pxbsim" remove "$long"
pxbtest --repeat|"$bin/pxbtest" --repeat "$long"
pxbmodbusd --allow|"$bin/pxbmodbusd" --allow "${long:0:5000}"
pxbmodbusd --listen|"$bin/pxbmodbusd" --listen "$long"
pxbmodbusd --user|"$bin/pxbmodbusd" --user "$long"
pxbutil argument|"$bin/pxbutil" "$long"
CASES
# A 10 MB line of a batch: its error line names the line's start only.
head -c 10000000 /dev/zero | tr '\0' 'x' | "$bin/pxbio" --card "sim:$card" batch >"$work/batch.out" 2>"$work/batch.err"
[[ $? == 1 ]] || fail "pxbio batch of a 10 MB line: status $?"
bounded "pxbio batch of a 10 MB line" "$work/batch.out"

# The same value, three ways: each set of runs gives one answer.
same_answer() {  # same_answer LABEL -- ARGS... -- ARGS... [-- ARGS...]
  local label=$1 n=0 args=()
  shift 2
  for word in "$@" --; do
    if [[ $word == -- ]]; then
      run "form$n" "${args[@]}"
      n=$((n + 1))
      args=()
    else
      args+=("$word")
    fi
  done
  for ((i = 1; i < n; ++i)); do
    cmp -s "$work/form0.out" "$work/form$i.out" && cmp -s "$work/form0.err" "$work/form$i.err" &&
      cmp -s "$work/form0.status" "$work/form$i.status" || fail "$label: form $i answers otherwise"
  done
}
"$bin/pxbsim" --card "$card" set-di 0x1234 >/dev/null 2>&1 || fail "pxbsim set-di"
same_answer "pxbsim --card" -- "$bin/pxbsim" --card="$card" show --json -- "$bin/pxbsim" --card "$card" show --json \
  -- "$bin/pxbsim" -c "$card" show -j
same_answer "pxbsim -n" -- "$bin/pxbsim" --card "$card" log -n3 -- "$bin/pxbsim" --card "$card" log -n 3 \
  -- "$bin/pxbsim" --card "$card" log --count=3
same_answer "pxbio --card" -- "$bin/pxbio" --card="sim:$card" di --bit=4 -- "$bin/pxbio" --card "sim:$card" di --bit 4 \
  -- "$bin/pxbio" -c "sim:$card" di -b 4
[[ $(cat "$work/form0.out") == 1 ]] || fail "pxbio di --bit=4 on 0x1234: $(cat "$work/form0.out")"
same_answer "pxbtest --repeat" -- "$bin/pxbtest" --repeat=0 -- "$bin/pxbtest" --repeat 0 -- "$bin/pxbtest" -r 0
[[ $(cat "$work/form0.status") == 2 ]] || fail "pxbtest --repeat=0: status $(cat "$work/form0.status")"

# Machine-readable where a script needs it: a watch of a known length, as
# JSON lines, the probe's answer as one object, and the cards as one JSON
# array.
run watch "$bin/pxbio" -c "sim:$card" watch --json --count 1
[[ $(cat "$work/watch.status") == 0 ]] && grep -qxE '\{"time":"[0-9T:.+-]+","di":4660\}' "$work/watch.out" &&
  [[ $(wc -l <"$work/watch.out") == 1 ]] || fail "pxbio watch --json --count 1: $(cat "$work/watch.out" "$work/watch.err")"
same_answer "pxbio probe" -- "$bin/pxbio" -c "sim:$card" probe --json -- "$bin/pxbio" -c "sim:$card" probe -j
/usr/bin/python3 -c '
import json, sys
answer = json.load(open(sys.argv[1]))
sys.exit(0 if answer.get("answering") is True and answer.get("certain") is True else 1)
' "$work/form0.out" && [[ $(cat "$work/form0.status") == 0 ]] ||
  fail "pxbio probe --json: $(cat "$work/form0.out" "$work/form0.err")"
run list "$bin/pxbsim" list --json
run show "$bin/pxbsim" --card "$card" show --json
/usr/bin/python3 -c '
import json, sys
cards = json.load(open(sys.argv[1]))
shown = json.load(open(sys.argv[2]))
mine = [c for c in cards if c.get("card") == sys.argv[3]]
wanted = {"card": sys.argv[3], "base": shown["base"], "wiring": shown["wiring"], "faults": len(shown["faults"])}
sys.exit(0 if len(mine) == 1 and all(mine[0].get(k) == v for k, v in wanted.items()) else 1)
' "$work/list.out" "$work/show.out" "$card" || fail "pxbsim list --json: $(head -c 300 "$work/list.out")"
exit $failed
