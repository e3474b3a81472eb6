#!/usr/bin/env bash
# Times codelook on a day's log, on many values and on a search, each against its floor
# in the same run, in interleaved pairs; reports the median ratio and range, and peak
# memories. Every side writes its output to a real file: GNU grep stops at the first
# match when its output is /dev/null, which would make it look many times faster.
#   --explain over a LOG_MB log in which 1 % of the lines carry sense data, with the
#   shipped data file and with the 12 MB one, against
#   `grep -ci sense` over the same file (goal: at most 1.2x) and against
#   `cat LOG >/dev/null` (goal: at most 4x);
#   --lookup - with 100,000 values, against many_lookups_floor, a C program that reads
#   the data file once and prints each value's first line (goal: at most 1.5x);
#   --search route on the 12 MB data file, against `grep -i route` (goal: at most 2x).
# Peak memory of --explain on a log of 400,000 distinct values and of --lookup - with
# 1,000,000 values; the bound is the data file's size plus a few MiB.
#
#   codelook/log_bench.sh [BUILD_DIR] [PAIRS] [LOG_MB]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PAIRS=${2:-7}
LOG_MB=${3:-100}
BIN=$BUILD/bin
for tool in codelook codelook_many_lookups_floor; do
  [ -x "$BIN/$tool" ] || { echo "bench: $BIN/$tool is not built" >&2; exit 2; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/codelook-log-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# A full data file of 12 MB: every code 0000 to FFFF, with a general line and a specific
# value; one code in 64 speaks of routes.
awk 'BEGIN { for (c = 0; c < 65536; ++c) {
  printf "C%04X\r\n!%04X  Generated sense code %d\r\n!General description of code %04X for the benchmark, with text.\r\n", c, c, c, c;
  if (c % 64 == 0) printf "!The route to the partner could not be activated.\r\n";
  printf "D0000\r\n!Specific 0000 of %04X: detail text of the specific value.\r\n", c } }' >SENSDATA.DAT
# The log: 99 lines of ordinary traffic to one line with sense data, in several shapes.
awk -v mb="$LOG_MB" 'BEGIN {
  srand(11); n = 0; limit = mb * 1024 * 1024;
  while (n < limit) {
    if (++i % 100 == 0) {
      k = int(rand() * 4); v = sprintf("%04X%04X", int(rand() * 65536), int(rand() * 16));
      if (k == 0) line = sprintf("12:%02d:%02d IST663I INIT OTHER REQUEST FAILED, SENSE=%s", i % 60, i % 59, v);
      else if (k == 1) line = sprintf("2026-12-17 10:00:%02d link LINK%d Sense data: %s %s", i % 60, i % 7, substr(v, 1, 4), substr(v, 5));
      else if (k == 2) line = sprintf("trace %08x session ended, sense code 0x%s", i, v);
      else line = sprintf("client error: SNA sense X'\''%s'\''", v);
    } else {
      line = sprintf("2026-12-17 10:%02d:%02d.%03d host%d 00:1a:2b:%02x:%02x:%02x packet %08x len %d ok", i % 60, i % 59, i % 1000, i % 9, i % 256, (i / 3) % 256, (i / 7) % 256, i * 2654435761 % 4294967296, i % 1500);
    }
    print line; n += length(line) + 1;
  }
}' >day.log
values() { awk -v n="$1" 'BEGIN { srand(5); for (i = 0; i < n; ++i) printf "%04X%04X\n", int(rand() * 65536), int(rand() * 16) }'; }
values 100000 >values.txt
values 1000000 >values-1m.txt
# 400,000 distinct values, one a line, in a log of ordinary lines.
awk 'BEGIN { for (i = 0; i < 400000; ++i) printf "10:00:%02d link LINK1 session ended, sense data %04X%04X\n", i % 60, int(i / 16), i % 16 }' >distinct.log
[ "$("$BIN/codelook" --explain --summary day.log | awk -F'\t' '{ s += $1 } END { print s }')" = \
  "$(grep -ci sense day.log)" ] || { echo "bench: --explain does not find every sense line" >&2; exit 1; }

now_ns() { date +%s%N; }
median_range() { sort -g | awk '{ v[NR] = $1 } END { printf "median %.2f (%.2f to %.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
peak_kib() { /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1; }
# cpu_ms CMD: the processor time (user + system, in ms) CMD takes, its output in out-x.
# On a machine that is busy with other work the wall clock measures the others too.
cpu_ms() {
  (sh -c "$1" >out-x; times) | awk 'NR == 2 { n = split($0, t, /[ms ]+/); ms = 0
    for (i = 1; i <= 4; i += 2) ms += (t[i] * 60 + t[i + 1]) * 1000; print ms }'
}
pair() { # pair NAME 'A' 'B': ratios of A's time to B's, wall clock and processor time
  local name=$1 a=$2 b=$3 walls=() cpus=() t0 ta tb ca cb
  for _ in $(seq "$PAIRS"); do
    t0=$(now_ns); ca=$(cpu_ms "$a"); ta=$(($(now_ns) - t0))
    t0=$(now_ns); cb=$(cpu_ms "$b"); tb=$(($(now_ns) - t0))
    walls+=("$(echo "scale=4; $ta / $tb" | bc)")
    cpus+=("$(echo "scale=4; $ca / $cb" | bc)")
  done
  printf '%s: processor time %s; wall %s\n' "$name" "$(printf '%s\n' "${cpus[@]}" | median_range)" \
    "$(printf '%s\n' "${walls[@]}" | median_range)"
}
echo "load $(cut -d' ' -f1-3 /proc/loadavg); data file $(($(stat -c %s SENSDATA.DAT) / 1024)) KiB, log $(($(stat -c %s day.log) / 1048576)) MiB, $(grep -ci sense day.log) sense lines"
cat day.log >/dev/null
shipped="--data '$ROOT/codelook/data/SENSDATA.DAT'"
pair "--explain (shipped data) / grep -ci sense" "'$BIN/codelook' $shipped --explain day.log" "grep -ci sense day.log"
pair "--explain (shipped data) / cat" "'$BIN/codelook' $shipped --explain day.log" "cat day.log >/dev/null"
pair "--explain (12 MB data) / grep -ci sense" "'$BIN/codelook' --explain day.log" "grep -ci sense day.log"
pair "--explain (12 MB data) / cat" "'$BIN/codelook' --explain day.log" "cat day.log >/dev/null"
pair "--lookup - (100,000 values) / floor" "'$BIN/codelook' --lookup - <values.txt" "'$BIN/codelook_many_lookups_floor' <values.txt"
pair "--search route / grep -i route" "'$BIN/codelook' --search route" "grep -i route SENSDATA.DAT"
echo "peak KiB (data file $(($(stat -c %s SENSDATA.DAT) / 1024)) KiB): --explain $(peak_kib "'$BIN/codelook' --explain day.log"), --explain on 400,000 distinct values $(peak_kib "'$BIN/codelook' --explain distinct.log"), --lookup - with 1,000,000 values $(peak_kib "'$BIN/codelook' --lookup - <values-1m.txt"), --search $(peak_kib "'$BIN/codelook' --search route")"
