#!/bin/sh
# Checks a built mirrowen-for-tesk .deb: its name and control fields, its file list
# against packaging/package-files.txt, its maintainer scripts (run against a scratch
# system store: a fresh install stores the default Service URL, an upgrade keeps one
# the administrator changed and replaces one still at an old default, the product page
# of the packages that kept it among the documentation included), and lintian
# (no errors). Prints lintian's full output.
#   package_test.sh FILE.deb
set -eu
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mirrowen-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(basename "$deb")" = "mirrowen-for-tesk_3.0.1-1_$arch.deb" ] || bad "package file name $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mirrowen-for-tesk ] || bad "Package: $(field Package)"
[ "$(field Version)" = 3.0.1-1 ] || bad "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture: $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libsqlite3-0 libwxgtk3.2; do
  echo "$depends" | grep -q "$lib" || bad "Depends lacks $lib: $depends"
done

# The file list, exactly.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort > "$work/files"
sed "s/@MULTIARCH@/$multiarch/" "$here/package-files.txt" | sort > "$work/expected"
if ! diff -u "$work/expected" "$work/files"; then bad "file list differs (- expected, + package)"; fi

# Maintainer scripts.
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/root"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || { bad "no executable $script"; continue; }
  sh -n "$work/control/$script" || bad "$script is not valid sh"
done
# The library lies in the product's private folder, outside the loader's cache.
[ ! -e "$work/control/triggers" ] || bad "unexpected triggers: $(cat "$work/control/triggers")"
readelf -d "$work/root/usr/bin/linkmend" | grep -q "Library runpath: \[\$ORIGIN/../lib/$multiarch/mirrowen-for-tesk\]" ||
  bad "linkmend's RUNPATH does not name the private library folder"
for script in preinst prerm; do
  [ ! -e "$work/control/$script" ] || bad "unexpected $script"
done
export MIRROWEN_SYSTEM_REGISTRY="$work/etc/registry.db" MIRROWEN_REGISTRY="$work/user.db"
PATH="$work/root/usr/bin:$PATH"
key='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration'
record='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Installation'
default=$(sed -n 's/^"Service URL"="\(.*\)"$/\1/p' "$work/root/usr/share/mirrowen-for-tesk/machine-defaults.reg")
[ "$default" = "file:///usr/share/mirrowen-for-tesk/index.html" ] || bad "default Service URL $default"
[ -f "$work/root${default#file://}" ] || bad "the default Service URL names no packaged file"
url() { regtool --system get "$key" 'Service URL'; }
"$work/control/postinst" configure
[ "$(url)" = "$default" ] || bad "fresh install: Service URL $(url)"
[ "$(stat -c %a "$MIRROWEN_SYSTEM_REGISTRY")" = 644 ] || bad "system store not readable by all"
regtool --system set "$key" 'Service URL' 'https://intranet.example/'
"$work/control/postinst" configure 3.0.1-1
[ "$(url)" = https://intranet.example/ ] || bad "upgrade replaced the administrator's Service URL"
regtool --system set "$key" 'Service URL' 'file:///old/default.html'
regtool --system set "$record" 'Service URL' 'file:///old/default.html'
"$work/control/postinst" configure 3.0.0-1
[ "$(url)" = "$default" ] || bad "upgrade kept an old default: $(url)"
# An upgrade from the package that kept the page among the documentation: its default
# moves with the page, with or without that package's record of it.
for keep_record in yes no; do
  old='file:///usr/share/doc/mirrowen-for-tesk/index.html'
  regtool --system set "$key" 'Service URL' "$old"
  if [ $keep_record = yes ]; then
    regtool --system set "$record" 'Service URL' "$old"
  else
    regtool --system delete "$record" 'Service URL'
  fi
  "$work/control/postinst" configure 3.0.1-1
  [ "$(url)" = "$default" ] || bad "upgrade (record $keep_record) kept the old page: $(url)"
  [ "$(regtool --system get "$record" 'Service URL')" = "$default" ] || bad "record not moved"
done
regtool --system set "$key" 'Service URL' 'https://intranet.example/'
"$work/control/postinst" configure 3.0.1-1
[ "$(url)" = https://intranet.example/ ] || bad "upgrade replaced the administrator's Service URL"
# The user's own store is never made by the package.
[ ! -e "$MIRROWEN_REGISTRY" ] || bad "postinst wrote a user's store"
grep -q 'rm -f /etc/mirrowen-for-tesk/registry.db' "$work/control/postrm" || bad "postrm does not purge the system store"
grep -q 'if \[ "$1" = purge \]' "$work/control/postrm" || bad "postrm removes the store on more than purge"

# lintian: no errors allowed; everything it says is shown.
echo "lintian $(lintian --version | awk '{print $2}'):"
if lintian --fail-on error --display-info "$deb" > "$work/lintian" 2>&1; then
  sed 's/^/  /' "$work/lintian"
else
  sed 's/^/  /' "$work/lintian"
  bad "lintian reports errors"
fi

[ $fail = 0 ] && echo "package OK: $deb"
exit $fail
