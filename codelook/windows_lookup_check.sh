#!/usr/bin/env bash
# codelook.exe --lookup gives the same bytes and exit status as the Linux codelook for a
# table of inputs on the shipped data, and without the data file; through a pipe it
# answers each line as the line comes.
#   (a CTest test of the Windows tree: see cmake/windows_checks.cmake)
. "$(dirname "$0")/../scripts/windows-check-lib.sh" "$@"

lookup_inputs=(0801 08010001 08010002 080E0003 080e 0802 FFFF 10010000 08 0801000 zz08
               '0801 ' '' 08010001X 00000000 '0801 0001' "X'08010001'" 0x0801 080e-0003
               --version --help --bogus)
mkdir -p "$scratch/empty"
checked=0
for dir in "$ROOT/codelook/data" "$scratch/empty"; do
  for code in "${lookup_inputs[@]}"; do
    case $code in --*) args=("$code") ;; *) args=(--lookup "$code") ;; esac
    (cd "$dir" && env -u DISPLAY "$LIN/bin/codelook" "${args[@]}" >"$scratch/lin.out" 2>/dev/null)
    lin_status=$?
    (cd "$dir" && wine "$WIN/bin/codelook.exe" "${args[@]}" >"$scratch/win.out" 2>/dev/null)
    win_status=$?
    checked=$((checked + 1))
    [ "$lin_status" = "$win_status" ] ||
      fail "codelook ${args[*]} in $dir: status $win_status on Windows, $lin_status on Linux"
    cmp -s "$scratch/lin.out" "$scratch/win.out" ||
      fail "codelook ${args[*]} in $dir: output differs ($(wc -c <"$scratch/win.out") bytes vs $(wc -c <"$scratch/lin.out"))"
  done
done
echo "codelook: $checked lookups compared"

# --lookup - and --explain answer each line as it comes through a pipe, as on Linux.
CODELOOK_RUNNER=wine bash "$ROOT/codelook/pipe_answer_test.sh" "$WIN/bin/codelook.exe" \
  "$ROOT/codelook/data/SENSDATA.DAT" || fail "codelook.exe did not answer line by line through a pipe"


finish
