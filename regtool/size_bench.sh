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
# and prints the ratio per pair with its median and range. Then, once:
#   regtool import   of a 100,000-value file (1,000 keys of 100 values, as regtool export
#                    writes it) against registry_floor import of the same file (one
#                    transaction of prepared statements), each into its own copy of an
#                    empty store, with the peak memory of each (/usr/bin/time)
# and, apart from that sweep:
#   regtool list     of one key of 1,000 and of 10,000 values (LIST_VALUES), held by the
#                    user's store alone (HKCU) and by both stores (HKLM, every name in
#                    each, the user's overriding), against registry_floor list (opens the
#                    stores read-only, walks the key path, prints the values and subkeys
#                    of both merged in name order)
#
#   regtool/size_bench.sh [BUILD_DIR] [PAIRS] [SIZES...]
#
# BUILD_DIR defaults to build/ (configured with MIRROWEN_BENCHMARKS=ON), PAIRS to 7.
# Needs the sqlite3 program and /usr/bin/time.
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
. "$ROOT/platform/winreg/fill_stores_bench.sh"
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

# --- import ---------------------------------------------------------------------------
# 100,000 values in 1,000 keys, exported by regtool itself, imported into an empty store.
import_values() {
  local dir=$work/import
  mkdir -p "$dir"
  # The values come from the user's store alone.
  export MIRROWEN_SYSTEM_REGISTRY=$dir/no-system.db
  MIRROWEN_REGISTRY=$dir/source.db "$BIN/regtool" set 'HKLM\SOFTWARE\Bench' '' '' 2>/dev/null
  MIRROWEN_REGISTRY=$dir/empty.db "$BIN/regtool" set 'HKLM\SOFTWARE\Bench' '' '' 2>/dev/null
  sqlite3 "$dir/source.db" "
    WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000)
    INSERT INTO key(parent, name, fold)
      SELECT b.id, CAST('k' || k.i AS BLOB), CAST('K' || k.i AS BLOB)
      FROM k, (SELECT id FROM key WHERE fold = CAST('BENCH' AS BLOB)) AS b;
    WITH RECURSIVE v(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM v WHERE j < 100)
    INSERT INTO value(key, name, fold, type, data)
      SELECT key.id, CAST('value ' || v.j AS BLOB), CAST('VALUE ' || v.j AS BLOB), 1,
             CAST('text of value ' || v.j || ' in key ' || key.name AS BLOB) || x'00'
      FROM key, v WHERE key.parent = (SELECT id FROM key WHERE fold = CAST('BENCH' AS BLOB));"
  MIRROWEN_REGISTRY=$dir/source.db "$BIN/regtool" export 'HKLM\SOFTWARE\Bench' >"$dir/values.reg"
  echo "== import of 100,000 values in 1,000 keys ($(du -k "$dir/values.reg" | cut -f1) KiB)"
  # Both must make the same store.
  cp "$dir/empty.db" "$dir/floor.db"
  cp "$dir/empty.db" "$dir/regtool.db"
  "$BIN/registry_floor" import "$dir/floor.db" "$dir/values.reg"
  MIRROWEN_REGISTRY=$dir/regtool.db "$BIN/regtool" import "$dir/values.reg" 2>/dev/null
  for db in floor regtool; do
    MIRROWEN_REGISTRY=$dir/$db.db "$BIN/regtool" export 'HKLM\SOFTWARE\Bench' |
      cmp -s - "$dir/values.reg" || { echo "bench: $db import made another store" >&2; exit 1; }
  done
  echo "-- import: registry_floor import / regtool import"
  pair 1 /bin/sh -c 'cp "$0/empty.db" "$0/floor.db" && "$1" import "$0/floor.db" "$0/values.reg"' \
    "$dir" "$BIN/registry_floor" -- /bin/sh -c \
    'cp "$0/empty.db" "$0/regtool.db" && MIRROWEN_REGISTRY=$0/regtool.db "$1" import "$0/values.reg" 2>/dev/null' \
    "$dir" "$BIN/regtool"
  echo "-- import: peak memory (KiB, median of 3)"
  local floor_kib=() regtool_kib=()
  for _ in 1 2 3; do
    cp "$dir/empty.db" "$dir/floor.db"
    cp "$dir/empty.db" "$dir/regtool.db"
    floor_kib+=("$(/usr/bin/time -f %M "$BIN/registry_floor" import "$dir/floor.db" \
      "$dir/values.reg" 2>&1 >/dev/null | tail -n1)")
    regtool_kib+=("$(MIRROWEN_REGISTRY=$dir/regtool.db /usr/bin/time -f %M "$BIN/regtool" \
      import "$dir/values.reg" 2>&1 >/dev/null | tail -n1)")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
  local f r
  f=$(median "${floor_kib[@]}")
  r=$(median "${regtool_kib[@]}")
  echo "  registry_floor $f KiB, regtool $r KiB: $(awk -v r="$r" -v f="$f" 'BEGIN { printf "%.2f", r / f }')x"
}
import_values
# -- list: one key of many values. The key is made by regtool, its values are put in by
# sqlite3, and one untimed listing, checked against the floor's, proves the stores.
# The stores are named again here, whatever a block before this one pointed them at.
export MIRROWEN_REGISTRY=$work/user.db MIRROWEN_SYSTEM_REGISTRY=$work/system.db
list_levels_user=(HKEY_CURRENT_USER Software BenchUserList)
list_levels_machine=(HKEY_LOCAL_MACHINE SOFTWARE BenchList)
# STORE KEYNAME N TEXT: N values v000000... in the key KEYNAME (one of that name per store).
fill_values() {
  sqlite3 "$1" "
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $3 - 1)
    INSERT OR REPLACE INTO value(key, name, fold, type, data)
      SELECT k.id, CAST(printf('v%06d', n.i) AS BLOB), CAST(printf('V%06d', n.i) AS BLOB), 1,
             CAST(printf('$4 %d', n.i) AS BLOB) || x'00'
      FROM n, (SELECT id FROM key WHERE fold = CAST(upper('$2') AS BLOB)) AS k;"
}
for values in ${LIST_VALUES:-1000 10000}; do
  make_stores "$BIN" "$work/user.db" "$work/system.db" 10
  "$BIN/regtool" set 'HKCU\Software\BenchUserList' v000000 x
  "$BIN/regtool" --system set 'HKLM\SOFTWARE\BenchList' v000000 x
  "$BIN/regtool" set 'HKLM\SOFTWARE\BenchList' v000000 x 2>/dev/null
  fill_values "$work/user.db" BenchUserList "$values" 'user text'
  fill_values "$work/system.db" BenchList "$values" 'machine text'
  fill_values "$work/user.db" BenchList "$values" 'overlay text'
  runs=$(( values >= 10000 ? 2 : 5 ))
  for where in user both; do
    if [ $where = user ]; then
      list_key='HKCU\Software\BenchUserList' system=- levels=("${list_levels_user[@]}")
      where_text="in the user's store"
    else
      list_key='HKLM\SOFTWARE\BenchList' system=$work/system.db levels=("${list_levels_machine[@]}")
      where_text="in both stores"
    fi
    cmp -s <("$BIN/regtool" list "$list_key") \
      <("$BIN/registry_floor" list "$work/user.db" "$system" "${levels[@]}") ||
      { echo "bench: regtool and the floor list different values" >&2; exit 1; }
    echo "== list of a key of $values values, $where_text, $runs runs per sample"
    echo "-- list: registry_floor list / regtool list"
    pair "$runs" "$BIN/registry_floor" list "$work/user.db" "$system" "${levels[@]}" \
      -- "$BIN/regtool" list "$list_key"
  done
done
