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
blank=$empty.dat
: >"$blank"
trap 'rm -rf "$empty" "$blank" "$empty.locked"' EXIT

expect 0 '^0801  Resource not available' "$data" --lookup 0801
expect 0 '^080E  NAU not authorized' "$data" --lookup 080E0003
expect 1 '^The sense code FFFF was not found' "$data" --lookup FFFF
expect 2 '^You must enter 4 hex digits' "$data" --lookup 08
# From a folder without a data file the program answers from the one it ships with.
expect 0 '^0801  Resource not available' "$empty" --lookup 0801
expect 3 "^codelook: $blank: not a sense data file\$" "$empty" --data "$blank" 0801
expect 3 '^Could not open the sense data file SENSDATA.DAT$' "$empty" --data "$empty" 0801
[ "$(cd "$empty" && "$program" --data "$empty" 0801 2>&1 >/dev/null)" = "codelook: $empty: Is a directory" ] ||
  { echo "FAIL: a folder as the data file is not named with its reason" >&2; failures=$((failures + 1)); }
expect 0 '^3\.0\.1\.0$' "$data" --version
expect 0 '^Usage: codelook' "$data" --help
expect 64 'unrecognized argument' "$data" --bogus

# A data file the user may not read: status 3 and the system's reason. Root reads any
# file, so as root the program runs as nobody, when this system lets it.
locked=$empty.locked
: >"$locked"
chmod 0 "$locked"
as_user=""
if [ "$(id -u)" = 0 ]; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups --"
  $as_user "$program" --version >/dev/null 2>&1 || as_user=skip
fi
if [ "$as_user" != skip ]; then
  said=$(cd / && $as_user "$program" --data "$locked" 0801 2>&1 >/dev/null)
  got=$?
  [ "$got" = 3 ] && [ "$said" = "codelook: $locked: Permission denied" ] ||
    { echo "FAIL: an unreadable data file gave status $got and: $said" >&2; failures=$((failures + 1)); }
fi
rm -f "$locked"

# Values pasted from logs and screens answer as their plain form does, from any folder.
same() {
  plain=$1
  shift
  want=$(cd "$data" && "$program" --lookup "$plain" 2>&1; echo "status $?")
  got=$(cd "$empty" && "$program" "$@" 2>&1; echo "status $?")
  if [ "$got" != "$want" ]; then
    echo "FAIL: codelook $* in $empty does not answer as codelook --lookup $plain:" >&2
    printf '%s\n' "$got" >&2
    failures=$((failures + 1))
  fi
}
same 080E --lookup 080e
same 08010000 '0801 0000'
same 08010000 "X'08010000'"
same 0801 --lookup 0x0801

# Without its window program beside it, codelook says so, as a shell would; without its
# data file beside it and none in the folder, it says where it looked.
mkdir "$empty/bin"
cp "$program" "$empty/bin/codelook"
real=$program
program=$empty/bin/codelook
expect 3 '^Could not open the sense data file SENSDATA.DAT$' "$empty" --lookup 0801
program=$real
(cd "$empty" && "$empty/bin/codelook" --lookup 0801 2>&1 >/dev/null) | grep -q "was looked for in the current folder, $empty, and as $empty/share/codelook/SENSDATA.DAT" ||
  { echo "FAIL: codelook without data does not say where it looked" >&2; failures=$((failures + 1)); }
output=$("$empty/bin/codelook" 2>&1)
got=$?
case $output in
  "codelook: cannot start the window program "*) ;;
  *) echo "FAIL: codelook without its window program printed: $output" >&2; failures=$((failures + 1)) ;;
esac
[ "$got" -eq 127 ] || { echo "FAIL: codelook without its window program: status $got, expected 127" >&2; failures=$((failures + 1)); }
rm -rf "$empty/bin"

# Standard input that cannot be read is a failure in every mode that reads it: a folder,
# and a read error (this shell's memory from address 0, which is never mapped).
for input in "$empty" "/proc/$$/mem"; do
  for mode in "--lookup -" "--explain"; do
    said=$(cd "$data" && "$program" $mode <"$input" 2>&1 >/dev/null)
    got=$?
    case $said in
      "codelook: standard input: "?*) ;;
      *) got="$got, saying '$said'" ;;
    esac
    [ "$got" = 2 ] ||
      { echo "FAIL: codelook $mode <$input: status $got, expected 2 and the reason" >&2; failures=$((failures + 1)); }
  done
done

# No CR may reach the console.
if (cd "$data" && "$program" --lookup 08010001) | grep -q "$(printf '\r')"; then
  echo "FAIL: a CR reached standard output" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
