#!/usr/bin/env bash
# cfgtool.exe takes an unknown option, or a dash word after "--", as a usage error
# (status 2), as the Linux cfgtool does.
#   (a CTest test of the Windows tree: see cmake/windows_checks.cmake)
. "$(dirname "$0")/../scripts/windows-check-lib.sh" "$@"

expect_usage_errors cfgtool

finish
