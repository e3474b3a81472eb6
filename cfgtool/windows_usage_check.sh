#!/usr/bin/env bash
# cfgtool.exe takes an unknown option, or a dash word after "--", as a usage error
# (status 2), as the Linux cfgtool does.
#   (a CTest test of the Windows tree: see cmake/windows_checks.cmake)
. "$(dirname "$0")/../scripts/windows-check-lib.sh" "$@"

for args in --bogus "-- --help"; do
  wine "$WIN/bin/cfgtool.exe" $args >/dev/null 2>&1
  win_status=$?
  [ "$win_status" = 2 ] || fail "cfgtool.exe $args: status $win_status, not 2"
done

finish
