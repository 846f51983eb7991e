#!/usr/bin/env bash
# Checks a shipped Windows program without running it: a console program that
# imports system DLLs only, PE32 for i386 (quarvel.exe, the default) or PE32+
# for x64 (quarvel64.exe). The 32-bit one must also ask KERNEL32 at run time,
# by name, for the calls that turn the file-system redirection of 64-bit
# Windows off and back on, importing neither, so that it still starts where
# KERNEL32 lacks them.
# Usage: scripts/check-windows-exe.sh PATH-TO-quarvel.exe [i386|x64]
set -euo pipefail
exe=$1
machine=${2:-i386}
fail() { echo "check-windows-exe: $exe: $*" >&2; exit 1; }

case $machine in
  i386) triplet=i686-w64-mingw32 format=pei-i386 magic=010b kind=PE32 ;;
  x64) triplet=x86_64-w64-mingw32 format=pei-x86-64 magic=020b kind=PE32+ ;;
  *) fail "no machine $machine: i386 or x64" ;;
esac
headers=$("$triplet-objdump" -p "$exe")

grep -q "file format $format\$" <<<"$headers" || fail "not an $machine PE image"
grep -qE "^Magic[[:space:]]+$magic" <<<"$headers" || fail "not $kind"
grep -qE '^Subsystem[[:space:]]+00000003' <<<"$headers" || fail "not a console program"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
    *) fail "imports $dll, which is not a system DLL" ;;
  esac
done
summary="$kind $machine console program importing $(echo $imports)"

if [ "$machine" = i386 ]; then
  # Every imported call as "dll call", the DLL in lower case.
  calls=$(awk '/^[[:space:]]*DLL Name: / { dll = tolower($3); next }
               /^$/ { dll = "" }
               dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }' <<<"$headers")
  grep -qx 'kernel32.dll GetProcAddress' <<<"$calls" ||
    fail "does not import GetProcAddress from KERNEL32"
  strings -a -el "$exe" | grep -qix 'kernel32.dll' || fail "names no kernel32.dll"
  names=$(strings -a "$exe")
  for call in Wow64DisableWow64FsRedirection Wow64RevertWow64FsRedirection; do
    grep -qx "$call" <<<"$names" || fail "does not ask for $call by name"
    grep -q " $call\$" <<<"$calls" && fail "imports $call, so it would not start without it"
  done
  summary+=", asking KERNEL32 for the redirection calls by name"
fi
echo "check-windows-exe: $exe: $summary"
