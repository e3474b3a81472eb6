#!/usr/bin/env bash
# scripts/install-deps and scripts/run against a fake package manager and fake programs:
# install-deps writes nothing to standard output and starts apt-get only for a package
# whose files are not in place; run passes every argument to the program unchanged.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The fakes: dpkg-query reports each package as $scratch/status says (installed when it
# is not named there; absent, like a package dpkg never heard of, for "unknown");
# apt-get and sudo write to standard output as the real ones do and log their calls.
fakes=$scratch/bin
mkdir -p "$fakes"
cat >"$fakes/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
for word in "$@"; do
  case $word in -W | -f=*) continue ;; esac
  state=$(sed -n "s/^$word //p" "$FAKE_DIR/status")
  [ "$state" = unknown ] && continue
  printf '%s:%s ' "${state:-installed}" "$word"
done
FAKE
cat >"$fakes/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_DIR/calls"
echo "Reading package lists..."
FAKE
cat >"$fakes/sudo" <<'FAKE'
#!/usr/bin/env bash
exec "$@"
FAKE
chmod +x "$fakes"/*
export FAKE_DIR=$scratch PATH=$fakes:$PATH

# status-of-one-package  whether apt-get runs
while read -r state runs; do
  : >"$scratch/status"
  rm -f "$scratch/calls"
  [ "$state" = all-installed ] || echo "cmake $state" >"$scratch/status"
  "$ROOT/scripts/install-deps" >"$scratch/out" 2>"$scratch/err" || fail "install-deps ($state) failed"
  [ -s "$scratch/out" ] && fail "install-deps ($state) wrote to standard output: $(cat "$scratch/out")"
  if [ "$runs" = no ]; then
    [ -e "$scratch/calls" ] && fail "install-deps ($state) started: $(cat "$scratch/calls")"
    [ -s "$scratch/err" ] && fail "install-deps ($state) said: $(cat "$scratch/err")"
  else
    grep -q "^apt-get install .* cmake$" "$scratch/calls" 2>/dev/null ||
      fail "install-deps ($state) did not install cmake"
    grep -q "^Installing: cmake$" "$scratch/err" || fail "install-deps ($state) did not say so"
    grep -q "^Reading package lists" "$scratch/err" || fail "apt-get's output ($state) is not on stderr"
  fi
done <<'CASES'
all-installed no
triggers-pending no
triggers-awaited no
half-configured no
unpacked no
not-installed yes
config-files yes
half-installed yes
unknown yes
CASES

# scripts/run in a tree of its own, whose programs are built already (a stamp newer than
# every file, so nothing is built) and print each argument they get in brackets.
tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/build/bin"
cp "$ROOT/scripts/run" "$ROOT/scripts/install-deps" "$tree/scripts/"
touch "$tree/build/CMakeCache.txt"
for program in codelook pagelaunch linkmend; do
  printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done\n' >"$tree/build/bin/$program"
  chmod +x "$tree/build/bin/$program"
  touch -d "@$(($(date +%s) + 3600))" "$tree/build/.run-$program.stamp"
done
printf '#!/bin/sh\necho "cmake $*" >>"$FAKE_DIR/calls"; exit 1\n' >"$fakes/cmake"
chmod +x "$fakes/cmake"
: >"$scratch/status"
rm -f "$scratch/calls"
check_run() { # check_run EXPECTED-OUTPUT ARG...
  local expected=$1
  shift
  local out
  out=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY "$tree/scripts/run" "$@" 2>"$scratch/err") ||
    fail "scripts/run $* failed: $(cat "$scratch/err")"
  [ "$out" = "$expected" ] || fail "scripts/run $*: got '$out', expected '$expected'"
}
check_run "$(printf '[0801]\n[0000]')" codelook 0801 0000
check_run "$(printf '[--explain]\n[day.log]')" codelook --explain day.log
check_run "$(printf '[a b]\n[]\n[*]')" codelook 'a b' '' '*'
check_run "$(printf '[--lookup]\n[0801]')"
grep -q "No display" "$scratch/err" || fail "scripts/run without a display does not say what it does"
check_run "$(printf '[--]\n[-x.cfg]')" linkmend -- -x.cfg
check_run "[--bogus]" pagelaunch --bogus
[ -e "$scratch/calls" ] && fail "scripts/run built or installed: $(cat "$scratch/calls")"

[ "$failures" -eq 0 ] || exit 1
echo "scripts/install-deps and scripts/run: all cases pass"
