#!/usr/bin/env bash
# The installed Windows edition: every program and the DLL import only system DLLs (no
# MinGW runtime beside them); every installed binary carries the product's version
# information; the installer installs, sets "Service URL" as asked and only then (a table
# of /URL= forms, refusals included), and its waiting silent uninstall removes exactly what
# it wrote.
#   (a CTest test of the Windows tree: see cmake/windows_checks.cmake)
. "$(dirname "$0")/../scripts/windows-check-lib.sh" "$@"

# --- imports: system DLLs and cfgsvc.dll only -------------------------------------------
system_dlls='^(ADVAPI32|COMCTL32|GDI32|KERNEL32|OLEACC|OLEAUT32|SHELL32|SHLWAPI|USER32|UxTheme|VERSION|WINSPOOL\.DRV|comdlg32|msvcrt|ole32|RPCRT4|WINMM|WS2_32|WINHTTP|cfgsvc)(\.dll)?$'
for file in "$WIN"/bin/*.exe "$WIN"/bin/cfgsvc.dll; do
  x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\tDLL Name: //p' | while read -r dll; do
    echo "$dll" | grep -Eiq "$system_dlls" || echo "$(basename "$file") imports $dll"
  done
done >"$scratch/imports"
[ -s "$scratch/imports" ] && fail "$(cat "$scratch/imports")"
linkmend_imports=$(x86_64-w64-mingw32-objdump -p "$WIN/bin/linkmend.exe")
grep -q 'DLL Name: cfgsvc.dll' <<<"$linkmend_imports" || fail "linkmend.exe does not import cfgsvc.dll"

# --- the installer --------------------------------------------------------------------
setup=$(ls "$WIN"/mirrowen-for-tesk-*-setup.exe 2>/dev/null | head -n1)
key='HKLM\SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration'
uninstkey='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Mirrowen for Tesk utilities'
instdir="$WINEPREFIX/drive_c/Program Files/Qorvel/Mirrowen for Tesk"
startmenu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Mirrowen for Tesk"
# value KEY NAME: the value's data, or nothing when it is not there
value() {
  wine reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
set_value() { wine reg add "$key" /v "$1" /d "$2" /f /reg:64 >/dev/null 2>&1; }
expect_value() { # expect_value NAME WANTED WHEN
  local got
  got=$(value "$key" "$1")
  [ "$got" = "$2" ] || fail "$1 $3: '$got', not '$2'"
}
if [ -z "$setup" ]; then
  fail "no installer in $WIN"
else
  wine reg delete "$key" /f /reg:64 >/dev/null 2>&1
  # 1. A first install writes the default address, and says so in the uninstall entry.
  wine "$setup" /S || fail "silent install"
  expect_value "Service URL" "http://localhost/" "after the install"
  for file in codelook.exe SENSDATA.DAT pagelaunch.exe linkmend.exe cfgsvc.dll cfgtool.exe \
    regtool.exe codelook/help/codelook.html uninstall.exe README.txt LICENSE.txt; do
    [ -f "$instdir/$file" ] || fail "not installed: $file"
  done
  grep -q 'cd /path/to/folder' "$instdir/codelook/help/codelook.html" &&
    fail "the installed help page gives Linux instructions"
  [ "$(ls "$startmenu" 2>/dev/null | wc -l)" = 3 ] || fail "Start-menu entries: $(ls "$startmenu" 2>&1)"
  for name in DisplayIcon EstimatedSize URLInfoAbout HelpLink QuietUninstallString; do
    [ -n "$(value "$uninstkey" "$name")" ] || fail "uninstall entry without $name"
  done
  case $(value "$uninstkey" QuietUninstallString) in
    *'_?='*'rmdir'*) ;;
    *) fail "the quiet uninstall does not wait: $(value "$uninstkey" QuietUninstallString)" ;;
  esac
  # Every installed binary carries the product's version.
  (cd "$instdir" && wine "$WIN/bin/version_probe.exe" codelook.exe pagelaunch.exe linkmend.exe \
    cfgsvc.dll cfgtool.exe regtool.exe) | tr -d '\r' >"$scratch/versions"
  while IFS=$'\t' read -r file filever prodver company description original; do
    [ "$filever" = 3.0.1.0 ] && [ "$prodver" = 3.0 ] && [ "$company" = Qorvel ] &&
      [ "$original" = "$file" ] && [ "$description" != - ] ||
      fail "version information of $file: $filever $prodver $company '$description' $original"
  done <"$scratch/versions"
  [ "$(wc -l <"$scratch/versions")" = 6 ] || fail "version information: $(cat "$scratch/versions")"
  # The installed codelook answers from the data file beside it.
  (cd "$instdir" && wine ./codelook.exe --lookup 0801 | head -n1 | grep -q '^0801  Resource not available') ||
    fail "installed codelook.exe --lookup 0801"

  # 2. /URL= on a reinstall: the whole address, quoted or not, up to the next option;
  #    a value that is not an http:// or https:// address with a host is refused with
  #    status 2 and changes nothing (the folder of its /D= is not even made). The
  #    uninstall entry's URLInfoAbout is always the product's own page.
  product_page="https://www.qorvel.com/mirrowen-for-tesk/"
  # arguments (split at "|") | "Service URL" afterwards | status
  url_cases=(
    "/URL=http://explicit:9/|http://explicit:9/|0"
    '/URL="http://quoted:9/"|http://quoted:9/|0'
    '/URL=https://intranet.example/mft|/D=C:\MFT|https://intranet.example/mft|0'
    "/URL=http://host.example:8080/a/b/page.html?x=1|http://host.example:8080/a/b/page.html?x=1|0"
    "/URL=http://next.example/|/NCRC|http://next.example/|0"
    "/URL=HTTPS://secure.example/mft/|HTTPS://secure.example/mft/|0"
    "/URL=http:|/D=C:\Refused|HTTPS://secure.example/mft/|2"
    "/URL=intranet|/D=C:\Refused|HTTPS://secure.example/mft/|2"
    "/URL=ftp://x/|/D=C:\Refused|HTTPS://secure.example/mft/|2"
    "/URL=http:///path|/D=C:\Refused|HTTPS://secure.example/mft/|2"
    "/URL=|/D=C:\Refused|HTTPS://secure.example/mft/|2"
  )
  for entry in "${url_cases[@]}"; do
    IFS='|' read -r -a fields <<<"$entry"
    wanted_status=${fields[-1]}
    wanted_url=${fields[-2]}
    args=("${fields[@]:0:${#fields[@]}-2}")
    find "$instdir" -printf '%p %s %T@\n' 2>/dev/null | sort >"$scratch/files.before"
    entry_before=$(value "$uninstkey" URLInfoAbout)
    wine "$setup" /S "${args[@]}" >/dev/null 2>&1
    status=$?
    [ "$status" = "$wanted_status" ] || fail "setup /S ${args[*]}: status $status, not $wanted_status"
    expect_value "Service URL" "$wanted_url" "after setup /S ${args[*]}"
    if [ "$wanted_status" = 0 ]; then
      [ "$(value "$uninstkey" URLInfoAbout)" = "$product_page" ] ||
        fail "URLInfoAbout after setup /S ${args[*]}: '$(value "$uninstkey" URLInfoAbout)'"
    else
      [ "$(value "$uninstkey" URLInfoAbout)" = "$entry_before" ] ||
        fail "URLInfoAbout changed by the refused setup /S ${args[*]}"
      find "$instdir" -printf '%p %s %T@\n' 2>/dev/null | sort | cmp -s - "$scratch/files.before" ||
        fail "the refused setup /S ${args[*]} changed the installation folder"
      [ -e "$WINEPREFIX/drive_c/Refused" ] && fail "the refused setup /S ${args[*]} made its folder"
    fi
    case " ${args[*]} " in
      *' /D=C:\MFT '*)
        [ -f "$WINEPREFIX/drive_c/MFT/pagelaunch.exe" ] || fail "setup /S ${args[*]} did not install into C:\MFT"
        # The rows after it install into the default folder again.
        rm -rf "$WINEPREFIX/drive_c/MFT"
        ;;
    esac
  done
  # After a row into C:\MFT the uninstall entry names the default folder again.
  [ "$(value "$uninstkey" InstallLocation)" = 'C:\Program Files\Qorvel\Mirrowen for Tesk' ] ||
    fail "InstallLocation after the /URL= rows: $(value "$uninstkey" InstallLocation)"

  # 3. The uninstall: the value this installer wrote goes, the launcher's own settings
  #    stay.
  set_value "Browser Path" 'C:\browser.exe'
  set_value "User Service URL" "http://mine/"
  wine "$instdir/uninstall.exe" /S || fail "silent uninstall"
  # Without _?= it hands the work to a copy of itself and returns at once.
  for _ in $(seq 120); do
    [ -e "$instdir" ] || break
    sleep 0.5
  done
  sleep 1
  [ -e "$instdir" ] && fail "left behind: $(find "$instdir")"
  [ -e "$startmenu" ] && fail "Start-menu folder left behind"
  [ -n "$(value "$uninstkey" DisplayName)" ] && fail "uninstall entry left behind"
  expect_value "Service URL" "" "after the uninstall (the installer wrote it)"
  expect_value "Browser Path" 'C:\browser.exe' "after the uninstall"
  expect_value "User Service URL" "http://mine/" "after the uninstall"

  # 4. The product's own address stays through an install and an uninstall; the
  #    launcher's settings go when asked. The documented waiting form, in place (_?=),
  #    returns only when everything is gone. (Wine quotes an argument that holds a
  #    blank, which hides _?= from the uninstaller, so this install goes to a folder
  #    without one.)
  set_value "Service URL" "http://product:80/"
  wine "$setup" /S '/D=C:\MirrowenTools' || fail "install over the product's address"
  expect_value "Service URL" "http://product:80/" "after an install over the product's address"
  wine cmd /c 'C:\MirrowenTools\uninstall.exe /S /REMOVESETTINGS _?=C:\MirrowenTools && del /f /q C:\MirrowenTools\uninstall.exe && rmdir C:\MirrowenTools' ||
    fail "silent uninstall in place"
  [ -e "$WINEPREFIX/drive_c/MirrowenTools" ] &&
    fail "left behind when the waiting uninstaller returned: $(find "$WINEPREFIX/drive_c/MirrowenTools")"
  expect_value "Service URL" "http://product:80/" "after the uninstall (the product's own)"
  expect_value "Browser Path" "" "after /REMOVESETTINGS"
  expect_value "User Service URL" "" "after /REMOVESETTINGS"
  wine reg delete "$key" /f /reg:64 >/dev/null 2>&1
  echo "installer: installed, reinstalled with ${#url_cases[@]} /URL= forms, uninstalled twice"
fi

finish
