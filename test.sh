#!/usr/bin/env bash
# Installs everything (on Debian 12), builds both programs and runs every
# test of both. A second run with everything installed only rebuilds what
# changed.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
scripts/install-deps.sh all

step "POSIX program: build and test"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native

step "POSIX program under AddressSanitizer"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j"$jobs"
ctest --preset native-asan

step "fuzzing"
scripts/fuzz.sh

step "Windows programs: build and check"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
scripts/check-windows-exe.sh build/win32/quarvel.exe i386
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
scripts/check-windows-exe.sh build/win64/quarvel.exe x64

if scripts/can-run-32bit.sh; then
  step "32-bit Windows program: test under Wine"
  ctest --preset win32
else
  step "32-bit Windows program: not run"
  echo "This machine cannot run 32-bit x86 programs, so Wine cannot start the"
  echo "32-bit program: it is checked without running it, and its tests under"
  echo "64-bit Wine are skipped."
fi

# The x64 build's tests also run the 32-bit program as on 64-bit Windows,
# where this machine can.
step "x64 Windows program: test under 64-bit Wine"
ctest --preset win64

step "packages"
scripts/check-packages.sh
