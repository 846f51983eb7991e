#!/usr/bin/env bash
# Checks that a quarvel program gives a Windows program its label, byte for
# byte: the path as given, two spaces, the label and CR LF, and nothing on
# standard error.
# Usage: scripts/check-self-report.sh PROGRAM PATH-TO-quarvel.exe LABEL
set -euo pipefail
program=$1
exe=$2
label=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-self-report: $program on $exe: $*" >&2; exit 1; }

printf '%s  %s\r\n' "$exe" "$label" >"$scratch/expected"
status=0
"$program" "$exe" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
[ ! -s "$scratch/err" ] || fail "wrote to standard error: $(cat "$scratch/err")"
if ! cmp -s "$scratch/expected" "$scratch/out"; then
  fail "wrote $(od -An -c "$scratch/out"), expected $(od -An -c "$scratch/expected")"
fi
echo "check-self-report: $program calls $exe $label"
