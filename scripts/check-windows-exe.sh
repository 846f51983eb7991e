#!/usr/bin/env bash
# Checks the shipped Windows program without running it: a PE32 console
# program for i386 that imports system DLLs only, and asks KERNEL32 at run
# time, by name, for the calls that turn the file-system redirection of
# 64-bit Windows off and back on, importing neither, so that it still starts
# where KERNEL32 lacks them.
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
echo "check-windows-exe: $exe: PE32 i386 console program importing $(echo $imports)," \
  "asking KERNEL32 for the redirection calls by name"
