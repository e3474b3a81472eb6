#!/usr/bin/env bash
# Times one editing session of the kind a repair run makes (open, two queries, an update of every
# link, close with save) on a large configuration against copying the same file
# with cp, in the same run, and reports the ratio and the peak memory.
#
# Usage: cfgsvc/bench.sh [BUILD_DIR] [LINKS]
#   BUILD_DIR  a build tree configured with MIRROWEN_BENCHMARKS=ON (default: build)
#   LINKS      links in the configuration (default: 65535, about 120 MB)
#   RUNS=N     rounds, default 5; medians are reported
# Run it by hand; it is not part of the test suite.
set -euo pipefail

build=${1:-build}
links=${2:-65535}
runs=${RUNS:-5}
bin=$build/bin
for tool in "$bin/cfgtool" "$bin/cfgsvc_bench_session"; do
    [[ -x $tool ]] || { echo "bench.sh: $tool not built (cmake --build $build --target cfgtool cfgsvc_bench_session)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "bench.sh: /usr/bin/time (package time) is needed" >&2; exit 2; }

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
    rm -f "$work/copy"
    run cp cp "$work/cfg" "$work/copy"
    rm -f "$work/copy"
    run cp_sync sh -c 'cp "$1" "$2" && sync "$2"' sh "$work/cfg" "$work/copy"
    run session "$bin/cfgsvc_bench_session" "$work/cfg"
    sed 's/^/    /' "$work/last.out" >> "$work/phases"
done

median() { sort -n -k"$2" "$work/$1" | awk -v k="$2" '{v[NR]=$k} END {print v[int((NR+1)/2)]}'; }
cp_s=$(median cp 1); sync_s=$(median cp_sync 1); session_s=$(median session 1)
printf 'configuration: %d links, %d bytes; %d rounds, medians\n' "$links" "$bytes" "$runs"
printf '  cp                 %8.3f s  peak %7d KiB\n' "$cp_s" "$(median cp 2)"
printf '  cp + sync          %8.3f s  peak %7d KiB\n' "$sync_s" "$(median cp_sync 2)"
printf '  session            %8.3f s  peak %7d KiB\n' "$session_s" "$(median session 2)"
awk -v a="$session_s" -v b="$cp_s" -v c="$sync_s" \
    'BEGIN {printf "  ratio session / cp          %6.1f\n  ratio session / cp + sync   %6.1f\n", a / b, a / c}'
echo "  session phases per round:"
cat "$work/phases"
