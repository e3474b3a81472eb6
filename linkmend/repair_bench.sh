#!/usr/bin/env bash
# Times a whole linkmend run on a large configuration against the least that
# any crash-safe rewrite of the same file costs (copy beside it, fsync, rename
# over it, fsync the directory: cfgsvc_safe_rewrite_floor), side by side in one run,
# and reports linkmend's peak resident memory against the file's size.
#
#   linkmend/repair_bench.sh [BUILD_DIR] [LINKS] [ROUNDS]
#
# BUILD_DIR defaults to build/ (configured with MIRROWEN_BENCHMARKS=ON: it must
# hold bin/linkmend, bin/cfgtool and bin/cfgsvc_safe_rewrite_floor), LINKS to 65535
# (about 124 MB), ROUNDS to 15. Each round copies a pristine configuration (not
# timed), then times the rewrite and the repair of that copy, in alternating
# order, so every repair finds the same links to reset and both start from a
# warm page cache. The ratio is taken per round; its median and range are
# reported. When the build has the stand-in service
# (liblinkmend_stand_in_service_bench.so), the run is also timed with it preloaded,
# which leaves linkmend's own share.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
LINKS=${2:-65535}
ROUNDS=${3:-15}
LINKMEND=$BUILD/bin/linkmend
CFGTOOL=$BUILD/bin/cfgtool
REWRITE=$BUILD/bin/cfgsvc_safe_rewrite_floor
for tool in "$LINKMEND" "$CFGTOOL" "$REWRITE"; do
  [ -x "$tool" ] || { echo "bench: $tool is not built (MIRROWEN_BENCHMARKS=ON)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time (Debian package time) is needed" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/linkmend-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$CFGTOOL" create "$WORK/master.cfg" --links "$LINKS" >/dev/null
SIZE=$(stat -c %s "$WORK/master.cfg")
RESETS=$("$CFGTOOL" dump "$WORK/master.cfg" | awk -F'\t' '$2 != 0' | wc -l)

now_ns() { date +%s%N; }
# median and range of a column of numbers
stats() { sort -g | awk '{v[NR]=$1} END {printf "%s %s %s\n", v[int((NR+1)/2)], v[1], v[NR]}'; }

time_rewrite() {
  local start
  start=$(now_ns)
  "$REWRITE" "$WORK/work.cfg"
  echo $(($(now_ns) - start)) >>"$WORK/rewrite"
}
time_linkmend() {
  local start
  start=$(now_ns)
  /usr/bin/time -f '%M' -o "$WORK/rss" "$LINKMEND" "$WORK/work.cfg" >"$WORK/out"
  echo $(($(now_ns) - start)) >>"$WORK/linkmend"
  tail -n 1 "$WORK/rss" >>"$WORK/linkmend_rss"
  # The repair must have done the work being timed.
  grep -q '^LINKMEND: Updates completed successfully$' "$WORK/out" || {
    echo "bench: the repair did not complete:" >&2
    tail -n 3 "$WORK/out" >&2
    exit 1
  }
}

for ((round = 1; round <= ROUNDS; round++)); do
  cp "$WORK/master.cfg" "$WORK/work.cfg"
  sync
  if ((round % 2)); then
    time_rewrite
    time_linkmend
  else
    # The rewrite of the repaired file costs the same as of the pristine one.
    time_linkmend
    time_rewrite
  fi
done
paste "$WORK/linkmend" "$WORK/rewrite" | awk '{print $1 / $2}' >"$WORK/ratio"
awk '{print $1 * 1024 / '"$SIZE"'}' "$WORK/linkmend_rss" >"$WORK/rss_ratio"

# linkmend's own share: the same run with the in-memory stand-in service
# preloaded in place of the real one (built with MIRROWEN_BENCHMARKS).
STANDIN=$BUILD/lib/liblinkmend_stand_in_service_bench.so
if [ -f "$STANDIN" ]; then
  for ((round = 1; round <= 3; round++)); do
    start=$(now_ns)
    LINKMEND_BENCH_LINKS=$LINKS LD_PRELOAD=$STANDIN \
      /usr/bin/time -f '%M' -o "$WORK/rss" "$LINKMEND" "$WORK/master.cfg" >"$WORK/out"
    echo $(($(now_ns) - start)) >>"$WORK/own"
    tail -n 1 "$WORK/rss" >>"$WORK/own_rss"
  done
fi

read -r rw_med rw_min rw_max < <(stats <"$WORK/rewrite")
read -r lm_med lm_min lm_max < <(stats <"$WORK/linkmend")
read -r ra_med ra_min ra_max < <(stats <"$WORK/ratio")
read -r rss_med rss_min rss_max < <(stats <"$WORK/linkmend_rss")
read -r rr_med rr_min rr_max < <(stats <"$WORK/rss_ratio")
awk -v links="$LINKS" -v resets="$RESETS" -v size="$SIZE" -v rounds="$ROUNDS" \
    -v rw="$rw_med" -v rw1="$rw_min" -v rw2="$rw_max" \
    -v lm="$lm_med" -v lm1="$lm_min" -v lm2="$lm_max" \
    -v ra="$ra_med" -v ra1="$ra_min" -v ra2="$ra_max" \
    -v rss="$rss_med" -v rr="$rr_med" -v rr1="$rr_min" -v rr2="$rr_max" 'BEGIN {
  printf "configuration:   %d links (%d to reset), %.1f MB\n", links, resets, size / 1e6
  printf "rounds:          %d paired (median, min - max)\n", rounds
  printf "safe rewrite:    %.3f s (%.3f - %.3f)   copy + fsync + rename + directory fsync\n", rw / 1e9, rw1 / 1e9, rw2 / 1e9
  printf "linkmend:        %.3f s (%.3f - %.3f)\n", lm / 1e9, lm1 / 1e9, lm2 / 1e9
  printf "ratio:           %.2fx (%.2f - %.2f) the safe rewrite, per round (goal <= 2x)\n", ra, ra1, ra2
  printf "peak RSS:        %.1f MB = %.2fx (%.2f - %.2f) the file size (goal <= 1.2x)\n", rss * 1024 / 1e6, rr, rr1, rr2
}'
if [ -s "$WORK/own" ]; then
  read -r own_med _ _ < <(stats <"$WORK/own")
  read -r ownrss_med _ _ < <(stats <"$WORK/own_rss")
  awk -v own="$own_med" -v ownrss="$ownrss_med" -v rw="$rw_med" -v size="$SIZE" 'BEGIN {
    printf "linkmend alone, in-memory stand-in service (3 runs, median):\n"
    printf "  wall:          %.3f s = %.2fx the safe rewrite\n", own / 1e9, own / rw
    printf "  peak RSS:      %.1f MB = %.2fx file size\n", ownrss * 1024 / 1e6, ownrss * 1024 / size
  }'
fi
