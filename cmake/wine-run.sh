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
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$loader" wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
case $1 in
  --start-server)
    # The system processes start with the server here, on /dev/null: started
    # later by a test's program, they would keep that test's output open.
    wineserver -p </dev/null >/dev/null 2>&1
    "$loader" wineboot </dev/null >/dev/null 2>&1 ;;
  --stop-server) wineserver -k ;;
  *) exec "$loader" "$@" ;;
esac
