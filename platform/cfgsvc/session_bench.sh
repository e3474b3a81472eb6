#!/usr/bin/env bash
# Times one editing session of the kind a repair run makes (open, two queries,
# an update of every link, close with save) on a large configuration against
# the least that any crash-safe rewrite of the same file costs (copy beside it,
# fsync, rename over it, fsync the directory: cfgsvc_safe_rewrite_floor), side by
# side in one run, and reports the ratio per round and the peak memory.
#
# Usage: cfgsvc/session_bench.sh [BUILD_DIR] [LINKS]
#   BUILD_DIR  a build tree configured with MIRROWEN_BENCHMARKS=ON (default: build)
#   LINKS      links in the configuration (default: 65535, about 124 MB)
#   RUNS=N     rounds, default 7; median and range are reported
# Run it by hand; it is not part of the test suite.
set -euo pipefail

build=${1:-build}
links=${2:-65535}
runs=${RUNS:-7}
bin=$build/bin
for tool in "$bin/cfgtool" "$bin/cfgsvc_session_bench" "$bin/cfgsvc_safe_rewrite_floor"; do
    [[ -x $tool ]] || { echo "session_bench.sh: $tool not built (MIRROWEN_BENCHMARKS=ON)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "session_bench.sh: /usr/bin/time (package time) is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/cfgsvc_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/cfgtool" create "$work/cfg" --links "$links" --seed 1
bytes=$(stat -c %s "$work/cfg")
cat "$work/cfg" > /dev/null  # every contender starts from a warm page cache

# run NAME COMMAND...: appends "seconds peak_kib" to $work/NAME
run() {
    local name=$1; shift
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -o "$work/time.out" -f '%M' "$@" > "$work/last.out"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v m="$(cat "$work/time.out")" 'BEGIN {print e - s, m}' >> "$work/$name"
}

for ((i = 0; i < runs; i++)); do
    run rewrite "$bin/cfgsvc_safe_rewrite_floor" "$work/cfg"
    run session "$bin/cfgsvc_session_bench" "$work/cfg"
    sed 's/^/    /' "$work/last.out" >> "$work/phases"
done
paste "$work/session" "$work/rewrite" | awk '{print $1 / $3}' > "$work/ratio"

# median and range of column K of a file
stats() { sort -g -k"$2" "$work/$1" | awk -v k="$2" '{v[NR]=$k} END {print v[int((NR+1)/2)], v[1], v[NR]}'; }
read -r rw rw1 rw2 < <(stats rewrite 1)
read -r se se1 se2 < <(stats session 1)
read -r ra ra1 ra2 < <(stats ratio 1)
read -r rss _ _ < <(stats session 2)
printf 'configuration: %d links, %d bytes; %d paired rounds, median (min - max)\n' "$links" "$bytes" "$runs"
printf '  safe rewrite  %7.3f s (%.3f - %.3f)\n' "$rw" "$rw1" "$rw2"
printf '  session       %7.3f s (%.3f - %.3f)  peak %d KiB = %.2fx the file\n' "$se" "$se1" "$se2" "$rss" \
    "$(awk -v r="$rss" -v b="$bytes" 'BEGIN {print r * 1024 / b}')"
printf '  ratio session / safe rewrite  %.2f (%.2f - %.2f)\n' "$ra" "$ra1" "$ra2"
echo "  session phases per round:"
cat "$work/phases"
