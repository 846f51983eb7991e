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

# Where the machine has no 32-bit mode, qemu runs Wine's 32-bit side.
step "32-bit x86 code"
scripts/set-up-32bit-emulation.sh

step "POSIX program: build and test"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native

step "POSIX program under AddressSanitizer"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j"$jobs"
ctest --preset native-asan

# The halves that another POSIX system builds: readdir, openat, one file at
# a time.
step "POSIX program without Linux's extras: build and test"
cmake --preset native-portable >/dev/null
cmake --build --preset native-portable -j"$jobs"
ctest --preset native-portable

step "fuzzing"
scripts/fuzz.sh

step "Windows programs: build and check"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
scripts/check-windows-exe.sh build/win32/quarvel.exe i386
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
scripts/check-windows-exe.sh build/win64/quarvel.exe x64

step "32-bit Windows program: test under Wine"
if scripts/can-run-32bit.sh build/win32/tests/hello.exe cmake/wine-run.sh win32 build/win32/wineprefix; then
  ctest --preset win32
else
  echo "Wine cannot run the 32-bit program here (see above): it is checked"
  echo "without running it, and its tests under 64-bit Wine are skipped."
fi

# The x64 build's tests also run the 32-bit program as on 64-bit Windows,
# where this machine can.
step "x64 Windows program: test under 64-bit Wine"
ctest --preset win64

step "packages"
scripts/check-packages.sh
