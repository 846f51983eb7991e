#!/usr/bin/env bash
# Checks the shipped Windows program without running it: a PE32 console
# program for i386 that imports system DLLs only.
# Usage: scripts/check-windows-exe.sh PATH-TO-quarvel.exe
set -euo pipefail
exe=$1
headers=$(i686-w64-mingw32-objdump -p "$exe")
fail() { echo "check-windows-exe: $exe: $*" >&2; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not an i386 PE image"
grep -qE '^Magic[[:space:]]+010b' <<<"$headers" || fail "not PE32"
grep -qE '^Subsystem[[:space:]]+00000003' <<<"$headers" || fail "not a console program"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
    *) fail "imports $dll, which is not a system DLL" ;;
  esac
done
echo "check-windows-exe: $exe: PE32 i386 console program importing $(echo $imports)"
