#!/bin/sh
# Runs the real codelook program without a display and checks the exit status and the
# start of the output of each console action. A run without arguments is tried only on a
# copy without its window program, which must fail as a shell would.
# Usage: cli_exit_status_test.sh PROGRAM SAMPLE_DATA_DIR
set -u
program=$1
data=$2
unset DISPLAY WAYLAND_DISPLAY
failures=0

# expect STATUS PATTERN DIR ARGS... : runs PROGRAM ARGS in DIR and checks the status and
# that the first output line matches PATTERN (a grep expression).
expect() {
  want=$1 pattern=$2 dir=$3
  shift 3
  output=$(cd "$dir" && "$program" "$@" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: codelook $* in $dir: status $got, expected $want" >&2
    failures=$((failures + 1))
  fi
  if ! printf '%s\n' "$output" | head -n 1 | grep -q -- "$pattern"; then
    echo "FAIL: codelook $* in $dir: output does not start with '$pattern':" >&2
    printf '%s\n' "$output" >&2
    failures=$((failures + 1))
  fi
}

empty=$(mktemp -d "${TMPDIR:-/tmp}/codelook-cli-XXXXXX") || exit 1
trap 'rm -rf "$empty"' EXIT

expect 0 '^0801  Resource not available' "$data" --lookup 0801
expect 0 '^080E  NAU not authorized' "$data" --lookup 080E0003
expect 1 '^The sense code FFFF was not found' "$data" --lookup FFFF
expect 2 '^You must enter 4 hex digits' "$data" --lookup 08
expect 3 '^Could not open the sense data file SENSDATA.DAT$' "$empty" --lookup 0801
expect 0 '^3\.0\.1\.0$' "$data" --version
expect 0 '^Usage: codelook' "$data" --help
expect 64 'unrecognized argument' "$data" --bogus

# Without its window program beside it, codelook says so, as a shell would.
cp "$program" "$empty/codelook"
output=$("$empty/codelook" 2>&1)
got=$?
case $output in
  "codelook: cannot start the window program "*) ;;
  *) echo "FAIL: codelook without its window program printed: $output" >&2; failures=$((failures + 1)) ;;
esac
[ "$got" -eq 127 ] || { echo "FAIL: codelook without its window program: status $got, expected 127" >&2; failures=$((failures + 1)); }
rm -f "$empty/codelook"

# No CR may reach the console.
if (cd "$data" && "$program" --lookup 08010001) | grep -q "$(printf '\r')"; then
  echo "FAIL: a CR reached standard output" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
