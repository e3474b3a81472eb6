#!/usr/bin/env bash
# The Windows dependency cache's folder: the same inputs give the same folder wherever
# the checkout is; a changed recipe or toolchain file gives another; XDG_CACHE_HOME and
# MIRROWEN_WINDOWS_DEPS place it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { # check WHAT ACTUAL EXPECTED-RELATION OTHER
  local what=$1 a=$2 rel=$3 b=$4
  if { [ "$rel" = same ] && [ "$a" != "$b" ]; } || { [ "$rel" = differs ] && [ "$a" = "$b" ]; }; then
    echo "FAIL: $what: '$a' should be $rel from '$b'" >&2
    failures=$((failures + 1))
  fi
}
checkout() { # checkout DIR: the two files the key is made of, in a tree of their own
  mkdir -p "$1/scripts" "$1/cmake"
  cp "$ROOT/scripts/build-windows-deps" "$1/scripts/"
  cp "$ROOT/cmake/mingw-toolchain.cmake" "$1/cmake/"
}
dir_of() { env -u MIRROWEN_WINDOWS_DEPS XDG_CACHE_HOME="$scratch/cache" "$1/scripts/build-windows-deps" --print-dir; }

checkout "$scratch/a"
checkout "$scratch/moved/elsewhere/b"
base=$(dir_of "$scratch/a")
case $base in
  "$scratch/cache/mirrowen-for-tesk/windows-deps/"?*) ;;
  *) echo "FAIL: cache folder $base is not under XDG_CACHE_HOME" >&2; failures=$((failures + 1)) ;;
esac
check "a second checkout elsewhere" "$(dir_of "$scratch/moved/elsewhere/b")" same "$base"
check "the same checkout again" "$(dir_of "$scratch/a")" same "$base"

checkout "$scratch/recipe"
sed -i 's/-O2 -g0/-O1 -g0/' "$scratch/recipe/scripts/build-windows-deps"
check "a changed recipe" "$(dir_of "$scratch/recipe")" differs "$base"

checkout "$scratch/toolchain"
echo '# changed' >>"$scratch/toolchain/cmake/mingw-toolchain.cmake"
check "a changed toolchain file" "$(dir_of "$scratch/toolchain")" differs "$base"

check "HOME's cache without XDG_CACHE_HOME" \
  "$(env -u XDG_CACHE_HOME -u MIRROWEN_WINDOWS_DEPS HOME="$scratch/home" "$scratch/a/scripts/build-windows-deps" --print-dir)" \
  same "$scratch/home/.cache/mirrowen-for-tesk/windows-deps/$(basename "$base")"
check "MIRROWEN_WINDOWS_DEPS" \
  "$(MIRROWEN_WINDOWS_DEPS="$scratch/mine" "$scratch/a/scripts/build-windows-deps" --print-dir)" same "$scratch/mine"

exit $((failures > 0))
