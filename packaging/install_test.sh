#!/bin/sh
# Installs the whole product from a built tree into a fresh prefix and checks what a
# desktop, a software centre and an administrator find there: desktop entries that
# start the installed programs, valid AppStream data, a man page with exit statuses
# for every program, every reason code of the service explained, and machine
# defaults that regtool --system imports.
#   install_test.sh BUILD_DIR BINDIR DATADIR MANDIR REQUEST_BLOCKS_H SERVICE_URL LIBDIR LIBEXECDIR
set -eu
build=$1 bindir=$2 datadir=$3 mandir=$4 blocks=$5 url=$6 libdir=$7 libexecdir=$8
work=$(mktemp -d "${TMPDIR:-/tmp}/mirrowen-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail=0
bad() { echo "FAIL: $*"; fail=1; }

MIRROWEN_SYSTEM_REGISTRY=$work/system.db cmake --install "$build" --prefix "$prefix" > "$work/install.log"
# Without being asked, the install leaves the machine's settings alone and says how.
[ ! -e "$work/system.db" ] || bad "cmake --install wrote the system store"
grep -q -- "--system import $prefix/$datadir/mirrowen-for-tesk/machine-defaults.reg" "$work/install.log" ||
  bad "the install does not print the regtool --system import command"

for program in codelook pagelaunch; do
  entry=$prefix/$datadir/applications/$program.desktop
  grep -qx "Exec=\"$prefix/$bindir/$program\"" "$entry" || bad "$program.desktop: Exec"
  grep -qx "TryExec=$prefix/$bindir/$program" "$entry" || bad "$program.desktop: TryExec"
  desktop-file-validate "$entry" || bad "$program.desktop does not validate"
  metainfo=$prefix/$datadir/metainfo/com.qorvel.mirrowen.$program.metainfo.xml
  appstreamcli validate --no-net --pedantic "$metainfo" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log"; bad "$metainfo does not validate"; }
  grep -q "<launchable type=\"desktop-id\">$program.desktop</launchable>" "$metainfo" ||
    bad "$metainfo names another desktop entry"
done
grep -q '<screenshot type="default">' "$prefix/$datadir/metainfo/com.qorvel.mirrowen.codelook.metainfo.xml" ||
  bad "codelook's metainfo has no screenshot"

for program in codelook pagelaunch linkmend regtool cfgtool; do
  page=$prefix/$mandir/man1/$program.1
  [ -f "$page" ] || { bad "no man page for $program"; continue; }
  grep -q '^\.SH EXIT STATUS' "$page" || bad "$program.1 has no exit statuses"
done
# Every reason code the service defines, explained where linkmend's and cfgtool's users look.
codes=$(sed -n 's/.* RC_[A-Z_]* = 0x\(C[0-9A-F]*\);.*/\1/p' "$blocks" | tr 'A-F' 'a-f')
[ -n "$codes" ] || bad "no reason codes found in $blocks"
for code in $codes; do
  for program in linkmend cfgtool; do
    grep -qx "\.B $code" "$prefix/$mandir/man1/$program.1" || bad "$program.1 lacks reason code $code"
  done
done
grep -q 'LINKMEND: 1 of 3 link updates failed' "$prefix/$mandir/man1/linkmend.1" ||
  bad "linkmend.1 does not show the failure summary as printed"

# The product page is the programs' data, outside the documentation folder, and the
# default address names it; the private library and helper lie in the product's own
# folders, and the program that binds the library finds it there.
[ -f "$prefix/$datadir/mirrowen-for-tesk/index.html" ] || bad "no product page"
[ ! -e "$prefix/$datadir/doc/mirrowen-for-tesk/index.html" ] || bad "product page among the documentation"
case $url in
  file:///*/"$datadir"/mirrowen-for-tesk/index.html) ;;
  *) bad "the default Service URL does not name the product page: $url" ;;
esac
[ "$(find "$prefix" -name 'libcfgsvc.so*' | sed "s|^$prefix/||")" = "$libdir/mirrowen-for-tesk/libcfgsvc.so" ] ||
  bad "libcfgsvc.so is not (only) in $libdir/mirrowen-for-tesk: $(find "$prefix" -name 'libcfgsvc.so*')"
[ -x "$prefix/$libexecdir/mirrowen-for-tesk/desktop-http-handler" ] || bad "no desktop-http-handler"
if command -v ldd > /dev/null; then
  env -u LD_LIBRARY_PATH ldd "$prefix/$bindir/linkmend" | grep -q "=> $prefix/$bindir/../$libdir/mirrowen-for-tesk/libcfgsvc.so" ||
    bad "the installed linkmend does not find its library: $(ldd "$prefix/$bindir/linkmend" | grep cfgsvc)"
fi
# The machine defaults carry the configured address into a system store.
MIRROWEN_SYSTEM_REGISTRY=$work/system.db "$prefix/$bindir/regtool" --system import \
  "$prefix/$datadir/mirrowen-for-tesk/machine-defaults.reg" || bad "machine defaults do not import"
got=$(MIRROWEN_SYSTEM_REGISTRY=$work/system.db MIRROWEN_REGISTRY=$work/user.db "$prefix/$bindir/regtool" \
  get 'HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration' 'Service URL') || true
[ "$got" = "$url" ] || bad "Service URL after import is '$got', not '$url'"

[ $fail = 0 ] && echo "installed product OK"
exit $fail
