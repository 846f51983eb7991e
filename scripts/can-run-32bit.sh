#!/bin/sh
# Succeeds when Wine runs 32-bit Windows programs on this machine: the 32-bit
# build's hello program (tests/e2e/hello.cc), started by RUNNER (the Wine
# runner and its arguments), writes its line and exits 0 within a time limit
# that covers making a Wine prefix. Otherwise says why on standard error.
# That Wine's 32-bit loader tells its version proves nothing: it does so
# under an emulator under which no Windows program gets anywhere.
# Usage: scripts/can-run-32bit.sh PATH-TO-hello.exe RUNNER...
hello=$1
shift
limit=180
say() { echo "can-run-32bit: $*" >&2; }

if ! timeout 60 /usr/lib/wine/wine --version >/dev/null 2>&1; then
  say "this machine runs no 32-bit x86 code: it has no 32-bit mode, and no" \
      "emulator is registered for it (scripts/set-up-32bit-emulation.sh sets one up, as root)"
  exit 1
fi
output=$(timeout -k 10 "$limit" "$@" "$hello" </dev/null 2>/dev/null)
status=$?
if [ "$status" -eq 124 ]; then
  say "Wine did not finish $hello within $limit s"
  exit 1
fi
if [ "$status" -ne 0 ] || [ "$output" != "$(printf 'hello from a 32-bit program\r')" ]; then
  say "Wine ran $hello with exit code $status and output '$output'," \
      "not exit code 0 and its line"
  exit 1
fi
