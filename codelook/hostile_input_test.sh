#!/usr/bin/env bash
# Runs codelook's stream modes on hostile input, each under a memory limit (ulimit -v)
# and a time limit: what is read must never be held whole, nor cost more than a pass.
# Usage: hostile_input_test.sh PROGRAM [--no-memory-limit]
# A sanitized build reserves terabytes of address space for its shadow memory, so no
# address-space limit can apply to it: there the inputs run under the time limit alone,
# and the sanitizers watch every access instead.
set -u
program=$1
memory_limit=1
[ "${2:-}" = --no-memory-limit ] && memory_limit=0
work=$(mktemp -d "${TMPDIR:-/tmp}/codelook-hostile-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
# Address space for the program: far below every input below, so holding one whole
# fails at once.
limit_kib=32768
seconds=20

printf 'C0801\r\n!Resource not available\r\nD0000\r\n!Specific 0000\r\n' >tiny.dat

# check NAME WANT_STATUS COMMAND: runs COMMAND, a pipeline that ends with codelook under
# the limits ($cl), its output in NAME.out, and checks codelook's status.
if [ $memory_limit = 1 ]; then
  cl="timeout $seconds sh -c 'ulimit -v $limit_kib; exec \"\$0\" \"\$@\"' $program"
else
  cl="timeout $seconds $program"
fi
check() {
  local name=$1 want=$2 command=$3 got
  eval "$command" >"$name.out" 2>"$name.err"
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name: status $got, expected $want" >&2
    sed 's/^/  /' "$name.err" >&2
    failures=$((failures + 1))
  fi
}

# One 64 MiB line without a line end.
check long-line 1 'head -c 64M /dev/zero | tr "\0" a | eval "$cl --data tiny.dat --explain"'
# Endless input, cut by head: zeros, no line end ever.
check endless 1 'head -c 256M /dev/zero | eval "$cl --data tiny.dat --explain"'
# One 64 MiB line of "sense 0801 ": every value answered as it is found.
check sense-line 0 'yes "sense 0801" | tr "\n" " " | head -c 64M | eval "$cl --data tiny.dat --explain"'
values=$(( (64 * 1024 * 1024 + 1) / 11 ))
lines=$(wc -l <sense-line.out)
# The line's head, then two lines per value, then the empty line.
if [ "$lines" != $((1 + 2 * values + 1)) ]; then
  echo "FAIL: sense-line: $lines lines written, expected $((1 + 2 * values + 1))" >&2
  failures=$((failures + 1))
fi
rm -f sense-line.out
# A million distinct values, in a log and one a line.
awk 'BEGIN { for (i = 0; i < 1000000; ++i) printf "%08X\n", i * 2654435761 % 4294967296 }' >values.txt
sed 's/^/sense /' values.txt >distinct.log
check distinct 0 'eval "$cl --data tiny.dat --explain distinct.log"'
check distinct-summary 0 'eval "$cl --data tiny.dat --explain --summary distinct.log"'
check distinct-lookup 1 'eval "$cl --data tiny.dat --lookup -" <values.txt'
[ "$(grep -c "^The sense code" distinct-lookup.out)" -ge 999000 ] ||
  { echo "FAIL: distinct-lookup: not every value was answered" >&2; failures=$((failures + 1)); }
rm -f distinct*.out
# --lookup - with one 64 MiB line: no value, the input error.
check lookup-long-line 2 'head -c 64M /dev/zero | tr "\0" 0 | eval "$cl --data tiny.dat --lookup -"'
# A data file of 100 MB of empty lines, and one of 65 MiB of real entries: refused.
head -c 100M /dev/zero | tr '\0' '\n' >empty-lines.dat
check empty-lines-data 3 'echo "sense 0801" | eval "$cl --data empty-lines.dat --explain"'
grep -q "empty-lines.dat: larger than 64 MiB, too large for a sense data file" empty-lines-data.err ||
  { echo "FAIL: the data file of empty lines is not refused with its reason" >&2; failures=$((failures + 1)); }
rm -f empty-lines.dat
yes "$(printf 'C0801\r\n!x\r')" | head -c 65M >large.dat
check large-data 3 'eval "$cl --data large.dat --lookup 0801 0802"'
grep -q "large.dat: larger than 64 MiB" large-data.err ||
  { echo "FAIL: the oversized data file is not refused with its reason" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ]
