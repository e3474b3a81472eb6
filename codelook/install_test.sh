#!/bin/sh
# Installs codelook's own files from a built tree into a fresh prefix and checks
# what a desktop needs: program, help page, icons and a desktop entry that starts
# the program in the installed data folder.
#   install_test.sh BUILD_DIR BINDIR DATADIR
set -eu
build=$1 bindir=$2 datadir=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/codelook-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component codelook >/dev/null

fail=0
check() { if ! [ -e "$prefix/$1" ]; then echo "missing: $1"; fail=1; fi; }
check "$bindir/codelook"
check "$datadir/codelook/help/codelook.html"
check "$datadir/icons/hicolor/16x16/apps/codelook.png"
check "$datadir/icons/hicolor/32x32/apps/codelook.png"
check "$datadir/applications/codelook.desktop"
[ $fail = 0 ] || exit 1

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
echo "installed layout OK"
