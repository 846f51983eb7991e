#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, silent and
# unattended: no debugger, no dialogs, no prompts for Mono or Gecko. The prefix
# is made on first use, once, however many tests start at the same moment.
# Usage: wine-run.sh win32|win64 PREFIX PROGRAM [ARGUMENT...]
#        wine-run.sh win32|win64 PREFIX --start-server | --stop-server
# A started server stays until it is stopped, so that the programs of a test
# run do not each pay for starting it again.
arch=$1
prefix=$(realpath -m "$2")
shift 2
# The loader is named directly: the wine wrapper picks the 32-bit one
# whenever it is installed, also where it cannot run.
case $arch in
  win64) loader=/usr/lib/wine/wine64 ;;
  *) loader=/usr/lib/wine/wine ;;
esac
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINELOADER="$loader"
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
# Where qemu runs 32-bit x86 code (scripts/set-up-32bit-emulation.sh), Wine's
# processes preload the library that gives faults the trap number qemu
# leaves out. $LIB is the loader's to expand: it takes a 32-bit process to
# the library and a 64-bit one to an empty copy.
emulation=/usr/local/lib/quarvel-i386
if [ -f "$emulation/lib/i386-linux-gnu/trap-number.so" ]; then
  export LD_PRELOAD="$emulation/\$LIB/trap-number.so"
fi
# A 64-bit prefix made where no 32-bit code ran has an empty SysWOW64, which
# no later update fills: once 32-bit code runs, it is made again.
made() {
  [ -f "$prefix/system.reg" ] || return 1
  [ "$arch" = win32 ] || [ -f "$prefix/drive_c/windows/syswow64/kernel32.dll" ] ||
    ! /usr/lib/wine/wine --version >/dev/null 2>&1
}
if ! made; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if ! made; then
      if [ -f "$prefix/system.reg" ]; then
        wineserver -k 2>/dev/null
        rm -rf "$prefix"
      fi
      "$loader" wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
case $1 in
  --start-server)
    # A server still lingering after an earlier program (the listing of the
    # tests, say) would not become persistent, and would go 3 s after its
    # last client: ended first, it gives way to one that stays. The system
    # processes start with the server here, on /dev/null: started later by a
    # test's program, they would keep that test's output open, as the server
    # would keep its standard error.
    wineserver -k 2>/dev/null
    wineserver -p </dev/null >/dev/null 2>&1
    "$loader" wineboot </dev/null >/dev/null 2>&1 ;;
  --stop-server) wineserver -k ;;
  *) exec "$loader" "$@" ;;
esac
