#!/usr/bin/env bash
# Times the whole console lookup as a script runs it, `codelook --lookup 8019` on the
# shipped data, against the floor for any program that answers from the file: a plain C
# program that reads SENSDATA.DAT with fgets to the code and prints one line. Both run
# as processes, in interleaved pairs of samples in one run; the ratio per pair is
# reported with its median and range (goal: median at most 2).
#
#   codelook/process_bench.sh [BUILD_DIR] [PAIRS] [RUNS]
#
# BUILD_DIR defaults to build/ (configured with MIRROWEN_BENCHMARKS=ON), PAIRS to 15,
# RUNS (starts of a program per sample) to 20.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
PAIRS=${2:-15}
RUNS=${3:-20}
BIN=$BUILD/bin
for tool in codelook codelook_read_floor codelook_startup_bench; do
  [ -x "$BIN/$tool" ] || { echo "bench: $BIN/$tool is not built" >&2; exit 2; }
done

cd "$ROOT/codelook/data"
# The two must give the same first line, or the comparison says nothing.
floor_line=$("$BIN/codelook_read_floor" 8019 | tr -d '\r' | sed 's/^!//')
codelook_line=$("$BIN/codelook" --lookup 8019 | head -n 1)
if [ "$floor_line" != "$codelook_line" ]; then
  echo "bench: the floor prints '$floor_line', codelook '$codelook_line'" >&2
  exit 1
fi

objects() { ldd "$1" | grep -c '=>' || true; }
window=$(find "$BUILD" -name codelook-window -type f -perm -u+x | head -n 1)
echo "shared libraries loaded: floor $(objects "$BIN/codelook_read_floor"), codelook $(objects "$BIN/codelook")${window:+, codelook-window $(objects "$window")}"
"$BIN/codelook_startup_bench" "$PAIRS" "$RUNS" \
  "$BIN/codelook_read_floor" 8019 -- "$BIN/codelook" --lookup 8019
