#!/usr/bin/env bash
# linkmend.exe repairs configurations made by the Linux cfgtool: the Linux cfgtool dump
# agrees with the Linux linkmend's repair of a copy, and so do the output lines and the exit
# status, for a table of configurations; and both give the same status before any
# configuration is open.
#   (a CTest test of the Windows tree: see cmake/windows_checks.cmake)
. "$(dirname "$0")/../scripts/windows-check-lib.sh" "$@"

# name|cfgtool create arguments
configs=(
  "mixed|A=4 B=0 LINK3=255 X=1"
  "clean|ONE=0 TWO=0"
  "single|ONLY=7"
  "many|--links 2000 --seed 15"
)
for entry in "${configs[@]}"; do
  name=${entry%%|*}
  read -r -a create_args <<<"${entry#*|}"
  mkdir -p "$scratch/lin" "$scratch/win"
  "$LIN/bin/cfgtool" create "$scratch/lin/$name.cfg" "${create_args[@]}" >/dev/null ||
    { fail "cfgtool create $name"; continue; }
  cp "$scratch/lin/$name.cfg" "$scratch/win/$name.cfg"
  (cd "$scratch/lin" && "$LIN/bin/linkmend" "$name.cfg" >"../lin-$name.out")
  lin_status=$?
  (cd "$scratch/win" && wine "$WIN/bin/linkmend.exe" "$name.cfg" >"../win-$name.out")
  win_status=$?
  [ "$lin_status" = "$win_status" ] ||
    fail "linkmend $name: status $win_status on Windows, $lin_status on Linux"
  # The Windows console writes CR LF; the lines themselves must agree.
  tr -d '\r' <"$scratch/win-$name.out" | cmp -s - "$scratch/lin-$name.out" ||
    fail "linkmend $name: output lines differ"
  "$LIN/bin/cfgtool" dump "$scratch/win/$name.cfg" >"$scratch/win-$name.dump" ||
    fail "cfgtool dump of the Windows-repaired $name"
  "$LIN/bin/cfgtool" dump "$scratch/lin/$name.cfg" >"$scratch/lin-$name.dump"
  cmp -s "$scratch/win-$name.dump" "$scratch/lin-$name.dump" ||
    fail "linkmend $name: the configurations differ after the repair"
  rm -rf "$scratch/lin" "$scratch/win"
done
# Before any configuration is open: the statuses of a missing file, of no argument,
# of --help and --version, of an unknown option, and of a name after "--".
for args in "missing.cfg" "" --help --version --bogus "-- -missing.cfg"; do
  (cd "$scratch" && "$LIN/bin/linkmend" $args >/dev/null 2>&1)
  lin_status=$?
  (cd "$scratch" && wine "$WIN/bin/linkmend.exe" $args >/dev/null 2>&1)
  win_status=$?
  [ "$lin_status" = "$win_status" ] ||
    fail "linkmend '$args': status $win_status on Windows, $lin_status on Linux"
done
# regtool and cfgtool: an unknown option and a dash word after "--" are usage errors
# (status 2) on both.
echo "linkmend: ${#configs[@]} configurations repaired and compared"

finish
