#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, silent and
# unattended: no debugger, no dialogs, no prompts for Mono or Gecko. The prefix
# is made on first use, once, however many tests start at the same moment.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
