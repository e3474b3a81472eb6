#!/usr/bin/env bash
# Settings files make the round trip between Wine's regedit and the Linux regtool
# unchanged: regedit's export imported by regtool and exported again reads back into regedit
# as it was, byte for byte; and regtool.exe takes an unknown option, or a dash word after
# "--", as a usage error (status 2).
#   (a CTest test of the Windows tree: see cmake/windows_checks.cmake)
. "$(dirname "$0")/../scripts/windows-check-lib.sh" "$@"

# Values of every type are made with reg add (what reg add cannot make, with regedit /S
# of a few lines written by hand) and exported with regedit /E. regtool imports that
# file, and a deletion file written by hand, and exports the key; regedit imports
# regtool's file into the emptied key and exports it again. That export must equal the
# one regedit made after it applied the same deletion file itself. regtool's own file
# must be what regedit writes, too.
regtrip() {
  local key='HKEY_CURRENT_USER\Software\Qorvel\Round Trip'
  local dir=$scratch/regtrip
  mkdir -p "$dir"
  export MIRROWEN_REGISTRY=$dir/user.db MIRROWEN_SYSTEM_REGISTRY=$dir/system.db
  local binary
  binary=$(for i in $(seq 0 2047); do printf '%02x' $(((i * 37 + 11) % 256)); done)
  # name|type|data; name @ is the unnamed value, data - is none
  local rows=(
    "@|REG_SZ|Standardwert – ü"
    "Text|REG_SZ|Grüße, café"
    "Empty|REG_SZ|"
    'Path|REG_SZ|C:\Program Files\Qorvel\b.exe'
    'Quote"Back\slash=Equals|REG_SZ|say "hi" \ there'
    "Ünïcödé Name|REG_SZ|日本語のテキスト 😀"
    'Expand|REG_EXPAND_SZ|%SystemRoot%\Ümlaut'
    "Empty Expand|REG_EXPAND_SZ|"
    'Multi|REG_MULTI_SZ|a\0ü\0c'
    "Dword|REG_DWORD|0xfffffffe"
    "Qword|REG_QWORD|0x0123456789abcdef"
    "Binary 2 KiB|REG_BINARY|$binary"
    "Empty Binary|REG_BINARY|-"
    "Gone|REG_SZ|deleted by the deletion file"
  )
  wine reg delete "$key" /f >/dev/null 2>&1
  local row name type data
  for row in "${rows[@]}"; do
    IFS='|' read -r name type data <<<"$row"
    local args=("$key" /t "$type" /f)
    if [ "$name" = @ ]; then args+=(/ve); else args+=(/v "$name"); fi
    [ "$data" = - ] || args+=(/d "$data")
    wine reg add "${args[@]}" >/dev/null 2>&1 || fail "reg add $name"
  done
  wine reg add "$key\Ümlaut Key" /v "Ü" /d "ü" /f >/dev/null 2>&1 || fail "reg add Ümlaut Key"
  wine reg add "$key\Key With Blanks" /ve /d "below" /f >/dev/null 2>&1 || fail "reg add Key With Blanks"
  wine reg add "$key\Gone Key\Below" /v v /d x /f >/dev/null 2>&1 || fail "reg add Gone Key"
  # What reg add cannot make.
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "$key" \
    '"Multi With Empty"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00' \
    '"Multi Empty"=hex(7):00,00' '"None"=hex(0):01,02' '"Two\nLines"="first\nsecond"' \
    '"Text With CR LF"="a\r\nb"' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$dir/extra.reg"
  wine regedit /S "$(winepath -w "$dir/extra.reg")" || fail "regedit /S of the extra values"
  # The deletion file, written by hand as people write them (REGEDIT4, LF, comments).
  printf 'REGEDIT4\n\n; goes in both registries\n[-%s\\Gone Key]\n\n[%s]\n"Gone"=-\n' \
    "$key" "$key" >"$dir/delete.reg"
  wine regedit /E "$(winepath -w "$dir/first.reg")" "$key" || fail "regedit /E"
  wine regedit /S "$(winepath -w "$dir/delete.reg")" || fail "regedit /S of the deletion file"
  wine regedit /E "$(winepath -w "$dir/expected.reg")" "$key" || fail "regedit /E after the deletion"

  "$LIN/bin/regtool" import "$dir/first.reg" 2>"$dir/err" || fail "regtool import of regedit's file: $(cat "$dir/err")"
  "$LIN/bin/regtool" import "$dir/delete.reg" 2>"$dir/err" || fail "regtool import of the deletion file: $(cat "$dir/err")"
  [ "$("$LIN/bin/regtool" get "$key" Text)" = "Grüße, café" ] || fail "regtool reads Text as $("$LIN/bin/regtool" get "$key" Text)"
  "$LIN/bin/regtool" export "$key" >"$dir/ours.reg" 2>"$dir/err" || fail "regtool export: $(cat "$dir/err")"
  "$LIN/bin/regtool" export --regedit4 "$key" >"$dir/ours4.reg" 2>"$dir/err"
  [ $? = 2 ] && [ ! -s "$dir/ours4.reg" ] && grep -q 'has text with a byte above 0x7F' "$dir/err" ||
    fail "regtool export --regedit4 of non-ASCII text: $(cat "$dir/err")"

  wine reg delete "$key" /f >/dev/null 2>&1 || fail "reg delete"
  wine regedit /S "$(winepath -w "$dir/ours.reg")" || fail "regedit /S of regtool's file"
  wine regedit /E "$(winepath -w "$dir/second.reg")" "$key" || fail "regedit /E of regtool's values"
  cmp -s "$dir/expected.reg" "$dir/second.reg" ||
    fail "regedit's export of regtool's file differs from regedit's own: $(diff <(iconv -f UTF-16LE -t UTF-8 "$dir/expected.reg") <(iconv -f UTF-16LE -t UTF-8 "$dir/second.reg") | head -20)"
  cmp -s "$dir/expected.reg" "$dir/ours.reg" ||
    fail "regtool's export is not the file regedit writes: $(diff <(iconv -f UTF-16LE -t UTF-8 "$dir/expected.reg") <(iconv -f UTF-16LE -t UTF-8 "$dir/ours.reg") | head -20)"
  wine reg delete "$key" /f >/dev/null 2>&1
  unset MIRROWEN_REGISTRY MIRROWEN_SYSTEM_REGISTRY
  echo "regtool: ${#rows[@]} values and 3 keys made the round trip through regedit"
}
regtrip
expect_usage_errors regtool

finish
