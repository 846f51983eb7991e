#!/usr/bin/env bash
# Times quarvel against the floor program, `file` and `objdump -f` on one
# generated tree, warm cache, in one hyperfine run, and checks what the
# figures rest on: that quarvel's verdicts equal the floor's on every file,
# its peak RSS, its system calls per file, and that its peak RSS does not
# grow with the tree.
#
#   bench/run.sh [--files N] [--runs N] [--million] [--keep]
#
#   --files N   files in the timed tree (default 100000)
#   --runs N    hyperfine runs per command (default 5; file and objdump take
#               tens of seconds each on 100 000 files)
#   --million   also measure peak RSS on a tree of 1 000 000 files (about
#               4 GB of disk and a few minutes to make)
#   --keep      leave the work folder in /tmp for a look afterwards
#   --quarvel P time the quarvel program P instead of building one
#
# Installs hyperfine, time, strace, binutils and file with apt-get when they
# are missing, builds quarvel with its native preset and the floor with c++.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

files=100000
runs=5
million=0
keep=0
quarvel=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --million) million=1; shift ;;
    --keep) keep=1; shift ;;
    --quarvel) quarvel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    *) echo "usage: $0 [--files N] [--runs N] [--million] [--keep] [--quarvel P]" >&2
       exit 2 ;;
  esac
done

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v strace >/dev/null || missing+=(strace)
command -v objdump >/dev/null || missing+=(binutils)
command -v file >/dev/null || missing+=(file)
command -v python3 >/dev/null || missing+=(python3)
command -v c++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}"
fi

work=$(mktemp -d /tmp/quarvel-bench.XXXXXX)
cleanup() { if [ $keep -eq 0 ]; then rm -rf "$work"; else echo "kept $work"; fi; }
trap cleanup EXIT

echo "== build"
if [ -z "$quarvel" ]; then
  (cd "$top" && cmake --preset native >/dev/null && cmake --build --preset native >/dev/null)
  quarvel=$top/build/native/quarvel
fi
c++ -O2 -std=c++17 -Wall -Wextra -o "$work/floor" "$here/floor.cc"
floor=$work/floor

# Output goes to a file in every timed command: hyperfine's own /dev/null is
# a character device, on which quarvel writes out at every line end.
cd "$work"
echo "== tree of $files files"
python3 "$here/make_tree.py" tree "$files"
find tree -type f >list
tr '\n' '\0' <list >list0

echo "== verdicts"
"$quarvel" 'tree/*' -r >quarvel.out
"$floor" tree >floor.out
sort quarvel.out >quarvel.sorted
sort floor.out >floor.sorted
if cmp -s quarvel.sorted floor.sorted; then
  reported=$(wc -l <quarvel.out)
  echo "quarvel and the floor agree on all $reported entries"
else
  echo "quarvel and the floor DISAGREE:" >&2
  diff quarvel.sorted floor.sorted | head -20 >&2
  exit 1
fi

echo "== hyperfine (warm cache, $runs runs each)"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json times.json \
  -n quarvel "'$quarvel' 'tree/*' -r >q.out" \
  -n floor "'$floor' tree >f.out" \
  -n file "file -b -f list >file.out" \
  -n objdump "xargs -0 -a list0 objdump -f >objdump.out 2>&1 || true"

peak_rss() {  # the peak RSS in KiB of quarvel on tree $1
  /usr/bin/time -v "$quarvel" "$1/*" -r 2>&1 >/dev/null </dev/null \
    >"$work/rss.out" | awk -F': ' '/Maximum resident/ {print $2}'
}

echo "== system calls"
strace -c -f -o strace.txt "$quarvel" 'tree/*' -r >strace.out
calls=$(awk '$NF == "total" {print $(NF-2) + 0; exit}' strace.txt)
sed -n '1,12p' strace.txt

rss=$(peak_rss tree)

python3 - "$calls" "$reported" "$rss" <<'PY'
import json, sys
calls, reported, rss = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
q = results["quarvel"]["median"]
print("== figures (medians)")
for name in ("quarvel", "floor", "file", "objdump"):
    print("%-8s %8.3f s" % (name, results[name]["median"]))
print("quarvel / floor     %6.2f  (goal <= 1.5)" % (q / results["floor"]["median"]))
print("file / quarvel      %6.1f  (goal >= 60)" % (results["file"]["median"] / q))
print("objdump / quarvel   %6.1f" % (results["objdump"]["median"] / q))
print("quarvel peak RSS    %6d KiB" % rss)
print("system calls        %6d, %.2f per reported entry (%d)" %
      (calls, calls / reported, reported))
PY

echo "== peak RSS against tree size"
python3 "$here/make_tree.py" small 10000 >/dev/null
echo "10000 files: $(peak_rss small) KiB"
rm -rf small
echo "$files files: $rss KiB"
if [ $million -eq 1 ]; then
  rm -rf tree
  python3 "$here/make_tree.py" big 1000000
  echo "1000000 files: $(peak_rss big) KiB"
fi
