#!/usr/bin/env bash
# pagelaunch from its start to its window, with 10 keys in each settings store against
# 100,000 (and any other SIZES): the launcher reads a handful of values at start, so the
# size of the stores should not show. window_bench times both in interleaved pairs on
# one display; a first untimed start of each lets the stores be proved once, as any
# later start finds them.
#
#   pagelaunch/start_bench.sh [BUILD_DIR] [PAIRS] [SIZES...]
#
# BUILD_DIR defaults to build/ (configured with MIRROWEN_BENCHMARKS=ON), PAIRS to 9.
# Runs itself under xvfb-run when no display is set. Needs the sqlite3 program.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
BUILD=${1:-$ROOT/build}
PAIRS=${2:-9}
shift $(( $# > 2 ? 2 : $# ))
SIZES=("$@")
[ ${#SIZES[@]} -eq 0 ] && SIZES=(100000)
BIN=$BUILD/bin
for tool in pagelaunch regtool window_bench; do
  [ -x "$BIN/$tool" ] || { echo "bench: $BIN/$tool is not built" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "bench: needs the sqlite3 program" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$ROOT/platform/winreg/fill_stores_bench.sh"
# The desktop's browser is never asked (a Browser Path is stored), and nothing of the
# caller's own settings is read.
export XDG_CONFIG_HOME=$work/config

launcher() { # launcher DIR: the command line of pagelaunch on the stores in DIR
  echo env "MIRROWEN_REGISTRY=$1/user.db" "MIRROWEN_SYSTEM_REGISTRY=$1/system.db" "$BIN/pagelaunch"
}

mkdir -p "$work/10"
make_stores "$BIN" "$work/10/user.db" "$work/10/system.db" 10 2>/dev/null
for keys in "${SIZES[@]}"; do
  mkdir -p "$work/$keys"
  make_stores "$BIN" "$work/$keys/user.db" "$work/$keys/system.db" "$keys" 2>/dev/null
  echo "-- start to window: pagelaunch at 10 keys / at $keys keys in each store" \
       "($(du -k "$work/$keys/user.db" | cut -f1) KiB each)"
  # shellcheck disable=SC2046 # the command lines are split on purpose
  "$BIN/window_bench" 1 $(launcher "$work/10") -- $(launcher "$work/$keys") >/dev/null
  # shellcheck disable=SC2046
  "$BIN/window_bench" "$PAIRS" $(launcher "$work/10") -- $(launcher "$work/$keys") |
    grep -E 'wall|ratio'
done
