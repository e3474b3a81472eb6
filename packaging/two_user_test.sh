#!/bin/sh
# The machine and user layers with the installed package and two real users: root,
# the administrator, sets the machine's "Service URL" once with regtool --system; the
# unprivileged user "nobody" (with a HOME of its own) starts the installed pagelaunch,
# which shows that address in the empty URL field; OK saves "Browser Path" into
# nobody's own store and starts the browser on the address; root, as another user,
# still sees only the machine's values, and the system store is unchanged.
# Needs root, the installed package, Xvfb and xdotool (scripts/install-deps).
#   two_user_test.sh
set -eu
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
key='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration'
url='file:///usr/share/mirrowen-for-tesk/index.html#set-by-the-administrator'
system=/etc/mirrowen-for-tesk/registry.db
work=$(mktemp -d /tmp/mirrowen-users-XXXXXX)
chmod 755 "$work"
saved=$work/system-before.db
[ -e "$system" ] && cp -p "$system" "$saved"
restore() {
  if [ -e "$saved" ]; then cp -p "$saved" "$system"; else rm -f "$system"; fi
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 1' INT TERM
fail=0
bad() { echo "FAIL: $*"; fail=1; }
unset MIRROWEN_REGISTRY MIRROWEN_SYSTEM_REGISTRY

# The administrator, once.
regtool --system set "$key" 'Service URL' "$url"
before=$(sha256sum "$system" | cut -d' ' -f1)
[ "$(stat -c %a "$system")" = 644 ] || bad "system store mode $(stat -c %a "$system")"

# The unprivileged user: a home of its own with a desktop whose default browser records
# what it is started with.
home=$work/nobody
mkdir -p "$home/.config" "$home/.local/share/applications"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/browser.args"\n' "$home" > "$home/browser"
chmod 755 "$home/browser"
printf '[Default Applications]\nx-scheme-handler/http=fake.desktop\n' > "$home/.config/mimeapps.list"
printf '[Desktop Entry]\nType=Application\nName=Fake\nExec=%s %%u\n' "$home/browser" \
  > "$home/.local/share/applications/fake.desktop"
chown -R nobody: "$home"
as_nobody() { runuser -u nobody -- env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$@"; }

[ "$(as_nobody regtool get "$key" 'Service URL')" = "$url" ] || bad "nobody does not see the machine's Service URL"
# pagelaunch: the dialog comes up with the discovered browser and, the user having no
# address of their own, the machine's; Enter is OK. Xvfb has no window manager, so the
# window is given the focus directly.
as_nobody xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  pagelaunch 2> "$HOME/pagelaunch.err" & pid=$!
  for i in $(seq 50); do
    xdotool search --name "Mirrowen for Tesk World Wide Web Page" >/dev/null 2>&1 && break
    sleep 0.2
  done
  xdotool search --name "Mirrowen for Tesk World Wide Web Page" windowfocus --sync key Return
  wait $pid' || bad "pagelaunch did not end normally"
[ "$(cat "$home/browser.args" 2>/dev/null)" = "$url" ] || bad "browser started with: $(cat "$home/browser.args" 2>/dev/null)"
[ ! -s "$home/pagelaunch.err" ] || { bad "pagelaunch said:"; cat "$home/pagelaunch.err"; }
listing=$(as_nobody regtool list --source "$key")
echo "nobody's view:"; echo "$listing" | sed 's/^/  /'
echo "$listing" | grep -qx "user	Browser Path	REG_SZ	$home/browser" || bad "Browser Path is not in nobody's store"
echo "$listing" | grep -qx "system	Service URL	REG_SZ	$url" || bad "Service URL does not come from the system store"
[ -f "$home/.config/mirrowen-for-tesk/registry.db" ] || bad "nobody's store was not made"
[ "$(stat -c %U "$home/.config/mirrowen-for-tesk/registry.db")" = nobody ] || bad "nobody's store belongs to someone else"

# Another user (root, with a home of its own) still sees only the machine's values.
other=$work/root-home
mkdir -p "$other"
[ "$(HOME=$other regtool get "$key" 'Service URL')" = "$url" ] || bad "another user lost the machine's Service URL"
HOME=$other regtool get "$key" 'Browser Path' >/dev/null 2>&1 && bad "another user sees nobody's Browser Path"
[ "$(sha256sum "$system" | cut -d' ' -f1)" = "$before" ] || bad "the system store changed"
echo "system store:"; regtool --system list --source "$key" | sed 's/^/  /'

[ $fail = 0 ] && echo "two users OK"
exit $fail
