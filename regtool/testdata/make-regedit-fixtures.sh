#!/usr/bin/env bash
# Makes the regedit-written fixture of the regtool tests with Wine's own reg.exe and
# regedit: values of every type are made with reg add (and, for what reg add cannot
# make, with regedit /S), then exported by regedit /E (reg export must write the same
# bytes). Run it by hand when the fixture needs to change; the tests only read it.
#   regtool/testdata/make-regedit-fixtures.sh [WINEPREFIX]
# Needs Wine; the prefix (default: a new one in a temporary folder) is changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export WINEPREFIX=${1:-$scratch/prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winedbg.exe=d"
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }

key='HKEY_CURRENT_USER\Software\Qorvel\Regedit Fixture'
add() { wine reg add "$@" /f >/dev/null; }
wine reg delete "$key" /f >/dev/null 2>&1 || true
add "$key" /ve /d 'the default value'
add "$key" /v Text /d 'Grüße, café'
add "$key" /v Empty /d ''
add "$key" /v Path /d 'C:\Program Files\Qorvel\browser.exe'
add "$key" /v 'Quote"Back\slash=Equals' /d 'say "hi" \ there'
add "$key" /v 'Ünïcödé Name' /d '日本語のテキスト 😀'
add "$key" /v Expand /t REG_EXPAND_SZ /d '%ProgramFiles%\Qorvel;Ünïcode'
add "$key" /v Multi /t REG_MULTI_SZ /d 'first\0zweite Zeile ü\0third'
add "$key" /v Dword /t REG_DWORD /d 0x12345678
add "$key" /v Qword /t REG_QWORD /d 0x0123456789abcdef
add "$key" /v Binary /t REG_BINARY /d "$(for i in $(seq 0 299); do printf '%02x' $((i * 7 % 256)); done)"
add "$key" /v 'A long value name that pushes the hex list far to the right' /t REG_BINARY /d 00112233445566778899aabbccddeeff
add "$key\Key With Blanks" /v Inner /d 'below'
add "$key\Ümlaut Key" /v 'Ü' /t REG_DWORD /d 0
# What reg add cannot make: empty members of a multi-string, an empty multi-string,
# a value of no type.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n%s\r\n%s\r\n%s\r\n' "$key" \
  '"Multi With Empty"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00' \
  '"Multi Empty"=hex(7):00,00' '"None"=hex(0):01,02' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$scratch/extra.reg"
wine regedit /S "$(winepath -w "$scratch/extra.reg")"

wine regedit /E "$(winepath -w "$scratch/regedit.reg")" "$key"
wine reg export "$key" "$(winepath -w "$scratch/reg.reg")" /y >/dev/null
wine reg delete "$key" /f >/dev/null
cmp "$scratch/regedit.reg" "$scratch/reg.reg" || { echo "reg export wrote other bytes" >&2; exit 1; }
cp "$scratch/regedit.reg" "$here/regedit-export.reg"
echo "wrote $here/regedit-export.reg"
