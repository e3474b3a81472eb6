#!/usr/bin/env bash
# Feeds --lookup - and --explain through a pipe one line at a time and waits for each
# answer before the next line is written: an answer must reach the reader as soon as
# its line is read, not when the input ends.
# Usage: pipe_answer_test.sh PROGRAM SAMPLE_DATA
#   CODELOOK_RUNNER=wine runs a Windows PROGRAM (the Windows end-to-end checks do).
set -u
program=$1
data=$2
runner=${CODELOOK_RUNNER:-}
failures=0

# converse LINES WANTS MODE_ARGS...: writes each of LINES, then reads until the line of
# WANTS that answers it comes (5 s at most).
converse() {
  local -n lines=$1 wants=$2
  shift 2
  coproc CODELOOK { exec $runner "$program" --data "$data" "$@"; }
  local i answer
  for i in "${!lines[@]}"; do
    printf '%s\n' "${lines[$i]}" >&"${CODELOOK[1]}"
    # A line without sense data has no answer to wait for.
    while [ -n "${wants[$i]}" ]; do
      if ! IFS= read -r -t 5 answer <&"${CODELOOK[0]}"; then
        echo "FAIL: codelook $* gave no '${wants[$i]}' for '${lines[$i]}' while its input stayed open" >&2
        failures=$((failures + 1))
        break 2
      fi
      [ "${answer%$'\r'}" = "${wants[$i]}" ] && break
    done
  done
  exec {CODELOOK[1]}>&-
  wait "$CODELOOK_PID" 2>/dev/null
}

values=(0801 080e0003 08010000)
firsts=("0801  Resource not available" "080E  NAU not authorized" "0801  Resource not available")
converse values firsts --lookup -
log=("10:01 link up" "10:02 SENSE=08010000 on LU1" "10:03 sense data 080E 0003")
shown=("" "10:02 SENSE=08010000 on LU1" "10:03 sense data 080E 0003")
converse log shown --explain

[ "$failures" -eq 0 ]
