# Sourced by the settings benchmarks: makes a user's and a system store with the
# launcher's settings and N further keys in each.
#   make_stores BIN USER_DB SYSTEM_DB N

# N keys with one value each below HKLM\SOFTWARE\Bench, made in one statement, ids
# given in order as the store gives them.
fill() {
  sqlite3 "$1" "
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
    INSERT INTO key(parent, name, fold)
      SELECT b.id, CAST('k' || n.i AS BLOB), CAST('K' || n.i AS BLOB)
      FROM n, (SELECT id FROM key WHERE fold = CAST('BENCH' AS BLOB)) AS b;
    INSERT INTO value(key, name, fold, type, data)
      SELECT id, CAST('v' AS BLOB), CAST('V' AS BLOB), 1, CAST('x' AS BLOB) FROM key
      WHERE parent = (SELECT id FROM key WHERE fold = CAST('BENCH' AS BLOB));"
}

bench_key='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration'

make_stores() {
  local bin=$1 user=$2 system=$3 keys=$4
  rm -f "$user" "$system" "$(dirname "$user")"/.*.db.* "$(dirname "$system")"/.*.db.*
  MIRROWEN_REGISTRY=$user MIRROWEN_SYSTEM_REGISTRY=$system sh -c '
    "$0" --system set "$1" "Service URL" "http://example.com/" &&
    "$0" --system set "HKLM\SOFTWARE\Bench" "" "" &&
    "$0" set "$1" "Browser Path" /usr/bin/browser &&
    "$0" set "HKLM\SOFTWARE\Bench" "" ""' "$bin/regtool" "$bench_key"
  fill "$system" "$keys"
  fill "$user" "$keys"
}
