#!/bin/sh
# Installs codelook's own files from a built tree into a fresh prefix and checks
# what a desktop needs: the program, its private window program, sense data, help
# page, icons and a desktop entry that starts the program in the installed data folder;
# that the installed program finds its window program and its data from any folder,
# also after the tree has been moved;
# and, under a display, that the window runs in the process that was started.
#   install_test.sh BUILD_DIR BINDIR DATADIR WINDOWDIR
set -eu
build=$1 bindir=$2 datadir=$3 windowdir=$4
prefix=$(mktemp -d "${TMPDIR:-/tmp}/codelook-install-XXXXXX")
moved=$prefix.moved
trap 'rm -rf "$prefix" "$moved"' EXIT

cmake --install "$build" --prefix "$prefix" --component codelook >/dev/null

# Exactly these files, nothing more: the window program is the only file besides the
# console program's own.
expected=$(printf '%s\n' \
  "$bindir/codelook" \
  "$windowdir/codelook-window" \
  "$datadir/codelook/SENSDATA.DAT" \
  "$datadir/codelook/help/codelook.html" \
  "$datadir/icons/hicolor/16x16/apps/codelook.png" \
  "$datadir/icons/hicolor/32x32/apps/codelook.png" \
  "$datadir/applications/codelook.desktop" | sort)
found=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
if [ "$found" != "$expected" ]; then
  echo "installed files differ from the expected list:"
  printf '%s\n' "$expected" > "$prefix.expected"
  printf '%s\n' "$found" | diff "$prefix.expected" - || true
  rm -f "$prefix.expected"
  exit 1
fi
[ -x "$prefix/$bindir/codelook" ] && [ -x "$prefix/$windowdir/codelook-window" ] ||
  { echo "a program is not executable"; exit 1; }

desktop=$prefix/$datadir/applications/codelook.desktop
grep -qx "Path=$prefix/$datadir/codelook" "$desktop" || { echo "wrong Path in:"; cat "$desktop"; exit 1; }
grep -qx "Exec=\"$prefix/$bindir/codelook\"" "$desktop" || { echo "wrong Exec in:"; cat "$desktop"; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
# The PNG signature, and the sizes the theme directories promise.
for size in 16 32; do
  png=$prefix/$datadir/icons/hicolor/${size}x${size}/apps/codelook.png
  head -c 8 "$png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "not a PNG: $png"; exit 1; }
  width=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4}')
  [ "$width" = "$size" ] || { echo "$png is $width pixels wide"; exit 1; }
done

# Without a display the installed program reaches its window program, which says
# that it cannot open one; the same after the whole tree has moved.
no_display_check() {
  out=$(cd "$1/$datadir/codelook" 2>/dev/null || cd /; env -u DISPLAY -u WAYLAND_DISPLAY "$1/$bindir/codelook" 2>&1) && status=0 || status=$?
  case $out in
    "codelook: cannot open the display;"*) ;;
    *) echo "codelook in $1 did not start its window program: $out"; exit 1 ;;
  esac
  [ "$status" = 1 ] || { echo "codelook in $1 ended with $status, expected 1"; exit 1; }
}
# From a folder without a data file of its own the installed program answers from the
# installed one.
elsewhere=$(mktemp -d "${TMPDIR:-/tmp}/codelook-elsewhere-XXXXXX")
trap 'rm -rf "$prefix" "$moved" "$elsewhere"' EXIT
lookup_check() {
  out=$(cd "$elsewhere" && "$1/$bindir/codelook" --lookup 0801 2>&1) ||
    { echo "codelook in $1 could not look 0801 up from $elsewhere: $out"; exit 1; }
  case $out in
    "0801  Resource not available"*) ;;
    *) echo "codelook in $1 answered from $elsewhere: $out"; exit 1 ;;
  esac
}
no_display_check "$prefix"
lookup_check "$prefix"
mv "$prefix" "$moved"
no_display_check "$moved"
lookup_check "$moved"
mv "$moved" "$prefix"

# Under a display: the window program takes over the started process (same id), and a
# signal sent to that process ends the window as it ended the program before.
if [ -n "${DISPLAY:-}" ]; then
  (cd "$prefix/$datadir/codelook" && exec "$prefix/$bindir/codelook") &
  pid=$!
  window=$prefix/$windowdir/codelook-window
  tries=0
  while [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$window" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "process $pid never became $window"; kill "$pid" 2>/dev/null; exit 1; }
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid" && status=0 || status=$?
  [ "$status" = 143 ] || { echo "the window ended with $status after SIGTERM, expected 143"; exit 1; }
fi
echo "installed layout OK"
