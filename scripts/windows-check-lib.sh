# What the Windows edition's end-to-end checks share. Each check is a CTest test of the
# Windows tree (cmake/windows_checks.cmake), run under Wine on Xvfb in the tree's own
# prefix, against the Linux build beside it. A check goes through a whole table and
# names every row that is wrong before it fails.
#   . scripts/windows-check-lib.sh LINUX_BUILD WINDOWS_BUILD
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LIN=$(cd "$1" && pwd) || exit 1
WIN=$(cd "$2" && pwd) || exit 1
[ -x "$LIN/bin/cfgtool" ] || { echo "no Linux build in $LIN (scripts/test --windows makes it)" >&2; exit 1; }
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/windows-check-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
# expect_usage_errors PROGRAM: PROGRAM.exe takes an unknown option, and a dash word after
# "--", as a usage error (status 2), as the Linux programs do.
expect_usage_errors() {
  local args status
  for args in --bogus "-- --help"; do
    wine "$WIN/bin/$1.exe" $args >/dev/null 2>&1
    status=$?
    [ "$status" = 2 ] || fail "$1.exe $args: status $status, not 2"
  done
}

# The check's status: whether no row failed.
finish() {
  [ "$failures" -eq 0 ] && exit 0
  echo "$failures failed" >&2
  exit 1
}
