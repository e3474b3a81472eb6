#!/usr/bin/env bash
# The settings store at every size: with 10, 1,000, 10,000 and 100,000 keys in each of
# the two stores (the user's and the system's), times in one run, as whole processes in
# interleaved pairs (codelook_startup_bench), each command against the least any program
# does for the same answer:
#   regtool get      against registry_floor read (opens both files read-only, walks the
#                    key path, reads one value)
#   regtool export   against sqlite3 .dump of both store files
#   regtool set      against registry_floor write (one plain write transaction with
#                    synchronous=EXTRA: the file, the journal and the folder synced), each
#                    on its own copy of the user's store, a new text every run
#   regtool set after another program's write: sh -c 'floor write; regtool set' against
#                    sh -c 'floor write; floor write' on one store, so that every regtool
#                    set finds the store changed and proves it again
#   regtool set and get after regtool's own write: sh -c 'regtool set; X' against
#                    sh -c 'regtool set; floor X' (X: write, read), one store
# and prints the ratio per pair with its median and range.
#
#   regtool/bench.sh [BUILD_DIR] [PAIRS] [SIZES...]
#
# BUILD_DIR defaults to build/ (configured with MIRROWEN_BENCHMARKS=ON), PAIRS to 7.
# Needs the sqlite3 program.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
PAIRS=${2:-7}
shift $(( $# > 2 ? 2 : $# ))
SIZES=("$@")
[ ${#SIZES[@]} -eq 0 ] && SIZES=(10 1000 10000 100000)
BIN=$BUILD/bin
for tool in regtool registry_floor codelook_startup_bench; do
  [ -x "$BIN/$tool" ] || { echo "bench: $BIN/$tool is not built" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "bench: needs the sqlite3 program" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MIRROWEN_REGISTRY=$work/user.db MIRROWEN_SYSTEM_REGISTRY=$work/system.db
. "$ROOT/platform/winreg/bench_stores.sh"
key=$bench_key
levels=(HKEY_LOCAL_MACHINE SOFTWARE Qorvel 'Mirrowen for Tesk' CurrentVersion Configuration)

pair() { "$BIN/codelook_startup_bench" "$PAIRS" "$@" | grep -E 'wall|ratio'; }
levels_text=""

for keys in "${SIZES[@]}"; do
  make_stores "$BIN" "$work/user.db" "$work/system.db" "$keys"
  # Starts per sample: enough for a few milliseconds at least.
  runs=$(( keys >= 100000 ? 1 : keys >= 10000 ? 2 : keys >= 1000 ? 5 : 10 ))
  echo "== $keys keys in each store ($(du -k "$work/user.db" | cut -f1) KiB each), $runs runs per sample"
  [ "$("$BIN/regtool" get "$key" 'Service URL')" = "$("$BIN/registry_floor" read \
      "$work/user.db" "$work/system.db" 'Service URL' "${levels[@]}")" ] ||
    { echo "bench: regtool and the floor read different values" >&2; exit 1; }
  echo "-- get: registry_floor read / regtool get"
  pair "$runs" "$BIN/registry_floor" read "$work/user.db" "$work/system.db" 'Service URL' \
    "${levels[@]}" -- "$BIN/regtool" get "$key" 'Service URL'
  echo "-- export: sqlite3 .dump of both stores / regtool export HKLM"
  pair "$runs" /bin/sh -c 'sqlite3 "$0" .dump; sqlite3 "$1" .dump' "$work/user.db" \
    "$work/system.db" -- "$BIN/regtool" export HKLM
  cp "$work/user.db" "$work/floor.db"
  echo "-- set: registry_floor write / regtool set"
  pair "$runs" "$BIN/registry_floor" write "$work/floor.db" 'Browser Path' /usr/bin/b%RUN% \
    "${levels[@]}" -- "$BIN/regtool" set "$key" 'Browser Path' /usr/bin/a%RUN%
  echo "-- set after another program's write: floor write twice / floor write, regtool set"
  floor_write="'$BIN/registry_floor' write '$work/user.db' 'Browser Path'"
  for level in "${levels[@]}"; do levels_text+=" '$level'"; done
  pair "$runs" /bin/sh -c "$floor_write /usr/bin/c%RUN% $levels_text && $floor_write /usr/bin/d%RUN% $levels_text" \
    -- /bin/sh -c "$floor_write /usr/bin/c%RUN% $levels_text && '$BIN/regtool' set '$key' 'Browser Path' /usr/bin/e%RUN%"
  levels_text=

  # Write after write: another regtool's change comes first in both commands of a pair,
  # so the timed difference is what the second command costs right after it. A store
  # last written by regtool carries its proof record forward and is not proven again.
  # The floor writes its own copy, so that no command finds the user's store last
  # written by another program.
  regtool_write="'$BIN/regtool' set '$key' 'Browser Path'"
  floor_copy_write="'$BIN/registry_floor' write '$work/floor.db' 'Browser Path'"
  "$BIN/regtool" set "$key" 'Browser Path' /usr/bin/b 2>/dev/null
  for level in "${levels[@]}"; do levels_text+=" '$level'"; done
  echo "-- set after regtool's write: regtool set, floor write / regtool set, regtool set"
  pair "$runs" /bin/sh -c "$regtool_write /usr/bin/f%RUN% 2>/dev/null && $floor_copy_write /usr/bin/g%RUN% $levels_text" \
    -- /bin/sh -c "$regtool_write /usr/bin/f%RUN% 2>/dev/null && $regtool_write /usr/bin/h%RUN% 2>/dev/null"
  echo "-- get after regtool's write: regtool set, floor read / regtool set, regtool get"
  pair "$runs" /bin/sh -c "$regtool_write /usr/bin/i%RUN% 2>/dev/null && '$BIN/registry_floor' read '$work/user.db' '$work/system.db' 'Service URL' $levels_text" \
    -- /bin/sh -c "$regtool_write /usr/bin/i%RUN% 2>/dev/null && '$BIN/regtool' get '$key' 'Service URL'"
  levels_text=
done
