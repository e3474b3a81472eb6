#!/bin/sh
# The package's postinst while another program reads the machine's settings: a user's
# open read transaction on the system store must neither block nor fail the package's
# configuration (dpkg would leave the package unconfigured), and the reader keeps the
# snapshot it began with.
#   postinst_reader_test.sh POSTINST BIN_DIR SERVICE_URL
set -eu
postinst=$1 bin=$2 default=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/mirrowen-postinst-XXXXXX")
reader=
cleanup() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

export MIRROWEN_SYSTEM_REGISTRY="$work/etc/registry.db" MIRROWEN_REGISTRY="$work/user.db"
PATH="$bin:$PATH"
key='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration'
record='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Installation'
old='file:///usr/share/doc/mirrowen-for-tesk/index.html'
url() { regtool --system get "$key" 'Service URL'; }

# An upgrade from a package whose default has moved: postinst must write.
regtool --system set "$key" 'Service URL' "$old"
regtool --system set "$record" 'Service URL' "$old"

# The reader: sqlite3 with a read transaction begun and left open, fed through a FIFO
# that this script holds open until the end.
mkfifo "$work/in"
sqlite3 "$MIRROWEN_SYSTEM_REGISTRY" <"$work/in" >"$work/out" 2>&1 &
reader=$!
exec 3>"$work/in"
echo "BEGIN; SELECT count(*) FROM value; SELECT 'in transaction';" >&3
tries=0
until grep -q 'in transaction' "$work/out"; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { cat "$work/out"; bad "the reader did not start"; exit 1; }
  sleep 0.1
done

# Far less than the store's lock wait: a postinst that waits for the reader fails here.
status=0
timeout 10 "$postinst" configure 3.0.0-1 >"$work/postinst.log" 2>&1 || status=$?
[ $status = 0 ] || { cat "$work/postinst.log"; bad "postinst with a reader: status $status"; }
grep -q . "$work/postinst.log" && { cat "$work/postinst.log"; bad "postinst with a reader said something"; }
[ "$(url)" = "$default" ] || bad "postinst with a reader: Service URL $(url)"
[ "$(regtool --system get "$record" 'Service URL')" = "$default" ] || bad "record not moved"

# The reader still has its snapshot: both old values (stored with their terminating
# NUL), read inside its transaction.
echo "SELECT 'snapshot ' || count(*) FROM value WHERE hex(data) = hex('$old') || '00';
      SELECT 'done';" >&3
tries=0
until grep -q '^done' "$work/out"; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { cat "$work/out"; bad "the reader stopped answering"; break; }
  sleep 0.1
done
grep -qx 'snapshot 2' "$work/out" || { cat "$work/out"; bad "the reader lost its snapshot"; }
echo "COMMIT;" >&3
exec 3>&-
wait "$reader" || bad "the reader failed: $(cat "$work/out")"
reader=

[ $fail = 0 ] && echo "postinst OK beside a reader"
exit $fail
