#!/usr/bin/env bash
# Times a whole linkmend run on a large configuration against cp of the same
# file, side by side in one run, and reports linkmend's peak resident memory.
#
#   linkmend/bench.sh [BUILD_DIR] [LINKS] [ROUNDS]
#
# BUILD_DIR defaults to build/ (it must hold bin/linkmend and bin/cfgtool),
# LINKS to 65535 (about 120 MB), ROUNDS to 3. Each round copies a pristine
# configuration with cp (the baseline) and repairs that copy with linkmend,
# so every repair finds the same links to reset. Medians are reported. When
# the build has the stand-in service (liblinkmend_bench_service.so), the run
# is also timed with it preloaded, which leaves linkmend's own share.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
LINKS=${2:-65535}
ROUNDS=${3:-3}
LINKMEND=$BUILD/bin/linkmend
CFGTOOL=$BUILD/bin/cfgtool
for tool in "$LINKMEND" "$CFGTOOL"; do
  [ -x "$tool" ] || { echo "bench: $tool is not built" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time (Debian package time) is needed" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/linkmend-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$CFGTOOL" create "$WORK/master.cfg" --links "$LINKS" >/dev/null
SIZE=$(stat -c %s "$WORK/master.cfg")
RESETS=$("$CFGTOOL" dump "$WORK/master.cfg" | awk -F'\t' '$2 != 0' | wc -l)

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

cp_times=() lm_times=() lm_rss=()
for ((round = 1; round <= ROUNDS; round++)); do
  rm -f "$WORK/work.cfg"
  sync
  start=$(now_ns)
  cp "$WORK/master.cfg" "$WORK/work.cfg"
  cp_times+=($(($(now_ns) - start)))

  start=$(now_ns)
  /usr/bin/time -f '%M' -o "$WORK/rss" "$LINKMEND" "$WORK/work.cfg" >"$WORK/out"
  lm_times+=($(($(now_ns) - start)))
  lm_rss+=("$(tail -n 1 "$WORK/rss")")

  # The repair must have done the work being timed.
  grep -q '^LINKMEND: Updates completed successfully$' "$WORK/out" || {
    echo "bench: the repair did not complete:" >&2
    tail -n 3 "$WORK/out" >&2
    exit 1
  }
done

# linkmend's own share: the same run with the in-memory stand-in service
# preloaded in place of the real one (built with MIRROWEN_BENCHMARKS).
STANDIN=$BUILD/lib/liblinkmend_bench_service.so
own_times=() own_rss=()
if [ -f "$STANDIN" ]; then
  for ((round = 1; round <= ROUNDS; round++)); do
    start=$(now_ns)
    LINKMEND_BENCH_LINKS=$LINKS LD_PRELOAD=$STANDIN \
      /usr/bin/time -f '%M' -o "$WORK/rss" "$LINKMEND" "$WORK/master.cfg" >"$WORK/out"
    own_times+=($(($(now_ns) - start)))
    own_rss+=("$(tail -n 1 "$WORK/rss")")
  done
fi

cp_ns=$(printf '%s\n' "${cp_times[@]}" | median)
lm_ns=$(printf '%s\n' "${lm_times[@]}" | median)
rss_kb=$(printf '%s\n' "${lm_rss[@]}" | median)

own_ns=0 own_kb=0
if [ ${#own_times[@]} -gt 0 ]; then
  own_ns=$(printf '%s\n' "${own_times[@]}" | median)
  own_kb=$(printf '%s\n' "${own_rss[@]}" | median)
fi

awk -v own="$own_ns" -v ownrss="$own_kb" -v links="$LINKS" -v resets="$RESETS" -v size="$SIZE" -v rounds="$ROUNDS" \
    -v cp="$cp_ns" -v lm="$lm_ns" -v rss="$rss_kb" 'BEGIN {
  printf "configuration:   %d links (%d to reset), %.1f MB\n", links, resets, size / 1e6
  printf "rounds:          %d (medians below)\n", rounds
  printf "cp:              %.3f s\n", cp / 1e9
  printf "linkmend:        %.3f s\n", lm / 1e9
  printf "wall ratio:      %.2fx cp (goal <= 3x)\n", lm / cp
  printf "peak RSS:        %.1f MB = %.2fx file size (goal <= 2.2x)\n", rss * 1024 / 1e6, rss * 1024 / size
  if (own > 0) {
    printf "linkmend alone, in-memory stand-in service:\n"
    printf "  wall:          %.3f s = %.2fx cp\n", own / 1e9, own / cp
    printf "  peak RSS:      %.1f MB = %.2fx file size\n", ownrss * 1024 / 1e6, ownrss * 1024 / size
  }
}'
