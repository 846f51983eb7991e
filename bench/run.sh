#!/usr/bin/env bash
# Times quarvel against the floor programs, two listing tools, `file` and
# `objdump -f` on one generated tree, or on the shape of a real one, and
# checks what the figures rest on: that every program's verdicts equal the
# synchronous floor's on every file, the system calls per file and per
# folder, and that quarvel's peak RSS does not grow with the tree.
#
#   bench/run.sh [--files N | --shape-of DIR] [--runs N] [--cold-runs N]
#                [--before P] [--million] [--keep] [--quarvel P]
#   bench/run.sh --sweep [--keep] [--quarvel P]
#
#   --files N      files in the timed tree (default 100000)
#   --shape-of DIR instead of a generated tree, a copy of DIR's shape: every
#                  folder, every regular file cut to its first 4 KiB, no
#                  links and no hidden folders (bench/copy_shape.py). It is
#                  made once, in /tmp/quarvel-shapes, and used again by later
#                  runs on the same DIR; `file` and `objdump` are left out
#   --runs N       hyperfine runs per command, warm (default 5; file and
#                  objdump take tens of seconds each on 100 000 files)
#   --cold-runs N  hyperfine runs per command, cold (default 5)
#   --before P     also time, count and compare the quarvel program P (an
#                  earlier build) against quarvel one at a time
#   --million      also measure peak RSS on a tree of 1 000 000 files (about
#                  4 GB of disk)
#   --sweep        instead: time quarvel and the floors, warm and cold, on
#                  10 000, 100 000 and 1 000 000 files, print the table and
#                  draw bench/times.png
#   --keep         leave the work folder in /tmp for a look afterwards
#   --quarvel P    time the quarvel program P instead of building one
#
# Warm runs follow a warm-up run; cold runs (as root only) follow `sync` and
# a drop of the page cache, dentries and inodes before each run. Outside
# --sweep, on a machine of more than two CPUs, each round on all CPUs is
# followed by one with every command under `taskset -c 0,1`.
#
# Installs what it lacks with apt-get, builds quarvel with its native preset
# (which also builds tests/without_io_uring, the helper that refuses the
# program io_uring, and threads too with --no-threads) and the floors with
# c++. --sweep and --shape-of redraw
# bench/times.png from bench/sweep.dat and bench/shape.dat, which they
# rewrite.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

files=100000
runs=5
cold_runs=5
million=0
sweep=0
keep=0
quarvel=
before=
shape_of=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cold-runs) cold_runs=$2; shift 2 ;;
    --before) before=$(absolute "$2"); shift 2 ;;
    --million) million=1; shift ;;
    --sweep) sweep=1; shift ;;
    --keep) keep=1; shift ;;
    --quarvel) quarvel=$(absolute "$2"); shift 2 ;;
    --shape-of) shape_of=$(cd "$2" && pwd -P); shift 2 ;;
    *) echo "usage: $0 [--files N | --shape-of DIR] [--runs N]" \
            "[--cold-runs N] [--before P] [--million] [--sweep] [--keep]" \
            "[--quarvel P]" >&2
       exit 2 ;;
  esac
done
if [ $sweep -eq 1 ] && [ -n "$shape_of" ]; then
  echo "$0: --sweep and --shape-of go in separate runs" >&2
  exit 2
fi

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v strace >/dev/null || missing+=(strace)
command -v objdump >/dev/null || missing+=(binutils)
command -v file >/dev/null || missing+=(file)
command -v fdfind >/dev/null || missing+=(fd-find)
command -v python3 >/dev/null || missing+=(python3)
command -v c++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
[ -e /usr/include/liburing.h ] || missing+=(liburing-dev)
[ $sweep -eq 0 ] && [ -z "$shape_of" ] || command -v gnuplot >/dev/null ||
  missing+=(gnuplot-nox)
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
  (cd "$top" && cmake --preset native >/dev/null && cmake --build --preset native -j2 >/dev/null)
  quarvel=$top/build/native/quarvel
fi
without_io_uring=$top/build/native/tests/without_io_uring
if [ ! -x "$without_io_uring" ]; then
  (cd "$top" && cmake --preset native >/dev/null &&
   cmake --build --preset native -j2 --target without_io_uring >/dev/null)
fi
c++ -O2 -std=c++17 -Wall -Wextra -o "$work/floor" "$here/floor.cc"
c++ -O2 -std=c++17 -Wall -Wextra -o "$work/batch_floor" "$here/batch_floor.cc" \
  -l:liburing.a
c++ -O2 -std=c++17 -Wall -Wextra -pthread -o "$work/cross_floor" \
  "$here/cross_floor.cc" -l:liburing.a
c++ -O2 -std=c++17 -Wall -Wextra -pthread -o "$work/parallel_floor" \
  "$here/parallel_floor.cc" -l:liburing.a
floor=$work/floor
batch_floor=$work/batch_floor
cross_floor=$work/cross_floor
parallel_floor=$work/parallel_floor

# Every command is timed on all CPUs and, in a round of its own beside each
# round on all, on two: the parallel floor and fdfind use as many as they
# are given. On a machine of two CPUs or fewer the second is the first.
two_cpus=0
[ "$(nproc)" -le 2 ] || two_cpus=1

# Dropping the caches needs root and a /proc that lets it be written.
cold=0
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  cold=1
else
  echo "not root (or /proc/sys/vm/drop_caches is read-only): no cold runs"
fi
drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'

cd "$work"

# The commands; each writes to NAME.out in the work folder when timed:
# hyperfine's own standard output is /dev/null, a character device, on which
# quarvel writes out at each line end. $1 is the tree, named from the current
# folder, which is the one that holds it, so that the paths reported are as
# short as they are in the tree copied.
declare -A command
set_commands() {
  command[quarvel]="'$quarvel' '$1/*' -r"
  command[threads]="'$without_io_uring' '$quarvel' '$1/*' -r"
  command[fallback]="'$without_io_uring' --no-threads '$quarvel' '$1/*' -r"
  command[before]="'$before' '$1/*' -r"
  command[floor]="'$floor' '$1'"
  command[batch_floor]="'$batch_floor' '$1'"
  command[free_floor]="'$batch_floor' --free '$1'"
  command[cross_floor]="'$cross_floor' '$1'"
  command[ahead_floor]="'$cross_floor' --ahead '$1'"
  command[parallel_floor]="'$parallel_floor' '$1'"
  command[find]="find '$1' -type f"
  command[fdfind]="fdfind -uu -t f . '$1'"
  command[file]="file -b -f '$work/list'"
  command[objdump]="{ xargs -0 -a '$work/list0' objdump -f 2>&1 || true; }"
}

# time_commands RUNS JSON PREPARE TWO NAME...: RUNS rounds, each a hyperfine
# run of every command once, in an order turned by one each round, so that a
# drift of the shared machine's load falls on every command alike; after a
# warm-up run each, or with PREPARE before every run. With TWO at 1, each
# round on all CPUs is followed by one with `taskset -c 0,1` before every
# command (hyperfine's shell runs under it). The rounds' times are merged
# into JSON, and those on two CPUs into two-JSON.
time_commands() {
  local runs=$1 json=$2 prepare=$3 two=$4
  shift 4
  local names=("$@") rounds=() rounds_two=() round i cpus
  for ((round = 0; round < runs; round++)); do
    for cpus in all two; do
      [ $cpus = all ] || [ "$two" -eq 1 ] || continue
      local out=$work/$json.$round shell=()
      if [ $cpus = two ]; then
        out=$work/two-$json.$round
        shell=(--shell "taskset -c 0,1 sh")
      fi
      local args=(--style basic --runs 1 --export-json "$out" "${shell[@]}")
      if [ -n "$prepare" ]; then
        args+=(--prepare "$prepare")
      elif [ "$round" -eq 0 ]; then
        args+=(--warmup 1)
      fi
      for ((i = 0; i < ${#names[@]}; i++)); do
        local name=${names[(i + round) % ${#names[@]}]}
        args+=(-n "$name" "${command[$name]} >'$work/$name.out'")
      done
      echo "round $((round + 1)) of $runs, $cpus CPUs"
      hyperfine "${args[@]}" >>"$work/hyperfine.log"
      if [ $cpus = all ]; then rounds+=("$out"); else rounds_two+=("$out"); fi
    done
  done
  python3 "$here/figures.py" merge "$work/$json" "${rounds[@]}"
  [ "$two" -eq 0 ] ||
    python3 "$here/figures.py" merge "$work/two-$json" "${rounds_two[@]}"
}

# Every named program's verdicts, sorted, against the synchronous floor's,
# and the cross-folder floors' and the parallel floor's whole output against
# the floor's, line for line, as they keep the walk's order; the parallel
# floor's on two CPUs as well. Sets `reported`.
check_verdicts() {
  local tree=$1 floor_out=$work/floor
  shift
  "$floor" "$tree" >"$floor_out.walked"
  sort "$floor_out.walked" >"$floor_out.sorted"
  for name in "$@"; do
    local out=$work/$name
    eval "${command[$name]}" >"$out.walked"
    sort "$out.walked" >"$out.sorted"
    if ! cmp -s "$out.sorted" "$floor_out.sorted"; then
      echo "$name and the floor DISAGREE on $tree:" >&2
      diff "$out.sorted" "$floor_out.sorted" | head -20 >&2
      exit 1
    fi
    case $name in
      cross_floor|ahead_floor|parallel_floor)
        if ! cmp -s "$out.walked" "$floor_out.walked"; then
          echo "$name reports in another order than the floor on $tree" >&2
          exit 1
        fi ;;
    esac
    if [ $name = parallel_floor ]; then
      eval "taskset -c 0,1 ${command[$name]}" >"$out.walked"
      if ! cmp -s "$out.walked" "$floor_out.walked"; then
        echo "$name on two CPUs reports other lines than the floor on $tree" >&2
        exit 1
      fi
    fi
  done
  reported=$(wc -l <"$floor_out.sorted")
  echo "$* and the floor agree on all $reported entries"
}

# The folders the walk enters: all but the hidden ones and what they hold.
walked_folders() {
  find "$1" -mindepth 1 -name '.*' -prune -o -type d -print | wc -l |
    awk '{print $1 + 1}'
}

peak_rss() {  # the peak RSS in KiB of quarvel on tree $1
  /usr/bin/time -v "$quarvel" "$1/*" -r 2>&1 >/dev/null </dev/null \
    >"$work/rss.out" | awk -F': ' '/Maximum resident/ {print $2}'
}

# The system calls of command NAME, every thread's, to NAME.strace. Its
# output goes to a file, as when timed.
count_calls() {
  eval "strace -c -f -o '$work/$1.strace' ${command[$1]} >'$work/$1.out'"
}

# 1 when bench/shape.dat holds medians on two CPUs (its sixth column), else
# 0: the sweep redraws the chart from the shape's figures of any machine.
shape_has_two_cpus() {
  awk '!/^#/ && $6 != "" && $6 != "nan" {found = 1} END {print found + 0}' \
    "$here/shape.dat"
}

# Redraws bench/times.png from the sweep's and the shape's medians.
draw_chart() {
  gnuplot -c "$here/times.gp" "$here/sweep.dat" "$here/shape.dat" \
    "$here/times.png" "$cold" "$(shape_has_two_cpus)"
  echo "chart: $here/times.png"
}

sweep_sizes() {
  # files  warm runs  cold runs
  echo "10000 10 5"
  echo "100000 5 3"
  echo "1000000 3 2"
}

if [ $sweep -eq 1 ]; then
  timed=(quarvel batch_floor free_floor floor)
  : >sweep.tsv
  while read -r size warm_runs cold_runs_here; do
    echo "== tree of $size files"
    python3 "$here/make_tree.py" tree "$size"
    sync
    set_commands tree
    check_verdicts tree quarvel batch_floor free_floor
    echo "== $size files, warm cache, $warm_runs runs each"
    time_commands "$warm_runs" "warm-$size.json" "" 0 "${timed[@]}"
    if [ $cold -eq 1 ]; then
      echo "== $size files, cold cache, $cold_runs_here runs each"
      time_commands "$cold_runs_here" "cold-$size.json" "$drop_caches" 0 \
        "${timed[@]}"
    fi
    echo "$size $(peak_rss tree)" >>sweep.tsv
    rm -rf tree
  done < <(sweep_sizes)
  python3 "$here/figures.py" sweep sweep.tsv "$here/sweep.dat"
  draw_chart
  exit 0
fi

if [ -n "$shape_of" ]; then
  shapes=/tmp/quarvel-shapes
  # The copy takes the name of DIR, in a folder of its own named for the
  # whole path.
  name=$(basename "$shape_of")
  [ "$name" != / ] || name=root
  holder=$shapes/$(printf '%s' "$shape_of" | sha1sum | cut -c1-12)
  if [ -d "$holder/$name" ]; then
    echo "== the shape of $shape_of, made before: $holder/$name"
  else
    echo "== copying the shape of $shape_of to $holder/$name"
    mkdir -p "$holder"
    python3 "$here/copy_shape.py" "$shape_of" "$holder/$name"
    sync
  fi
  cd "$holder"
  tree=$name
  tree_kind=shape
else
  echo "== tree of $files files"
  python3 "$here/make_tree.py" tree "$files"
  # The new tree's writeback would otherwise run beside the first commands.
  sync
  tree=tree
  tree_kind=generated
  find tree -type f >list
  tr '\n' '\0' <list >list0
fi
set_commands "$tree"
folders=$(walked_folders "$tree")

probing=(quarvel threads fallback batch_floor free_floor cross_floor
  ahead_floor parallel_floor)
[ -z "$before" ] || probing+=(before)
echo "== verdicts"
check_verdicts "$tree" "${probing[@]}"
for name in find fdfind; do
  echo "$name lists $(eval "${command[$name]}" | wc -l) files"
done

# Each goal's programs side by side, so that the load of the machine drifts
# little between them: on a generated tree quarvel is held to the batched
# floor, on a real-shaped one to the cross-folder floors and the parallel
# one.
if [ $tree_kind = shape ]; then
  timed=(quarvel parallel_floor cross_floor ahead_floor batch_floor)
else
  timed=(quarvel batch_floor cross_floor ahead_floor parallel_floor)
fi
timed+=(free_floor floor threads fallback)
[ -z "$before" ] || timed+=(before)
timed+=(find fdfind)
warm=("${timed[@]}")
[ $tree_kind = shape ] || warm+=(file objdump)
echo "== warm cache, $runs runs each"
time_commands "$runs" warm.json "" "$two_cpus" "${warm[@]}"

if [ $cold -eq 1 ]; then
  echo "== cold cache, $cold_runs runs each"
  time_commands "$cold_runs" cold.json "$drop_caches" "$two_cpus" \
    "${timed[@]}"
fi

echo "== system calls"
counted=(quarvel threads fallback floor batch_floor cross_floor ahead_floor
  parallel_floor)
[ -z "$before" ] || counted+=(before)
for name in "${counted[@]}"; do count_calls "$name"; done

echo "== peak RSS against tree size"
if [ $tree_kind = shape ]; then
  rss=("$reported=$(peak_rss "$tree")")
else
  rss=("$files=$(peak_rss "$tree")")
  if [ "$files" -ne 10000 ]; then
    python3 "$here/make_tree.py" "$work/small" 10000 >/dev/null
    rss+=("10000=$(peak_rss "$work/small")")
    rm -rf "$work/small"
  fi
fi
if [ $million -eq 1 ]; then
  rm -rf "$work/tree"
  python3 "$here/make_tree.py" "$work/big" 1000000
  rss+=("1000000=$(peak_rss "$work/big")")
  rm -rf "$work/big"
fi

jsons=("$work/warm.json")
[ $cold -eq 0 ] || jsons+=("$work/cold.json")
two=()
if [ "$two_cpus" -eq 1 ]; then
  two+=(--two "$work/two-warm.json")
  [ $cold -eq 0 ] || two+=("$work/two-cold.json")
fi
python3 "$here/figures.py" goals --tree "$tree_kind" "${two[@]}" \
  --reported "$reported" --folders "$folders" \
  $(printf -- '--rss %s ' "${rss[@]}") \
  $(for name in "${counted[@]}"; do printf -- '--strace %s=%s/%s.strace ' "$name" "$work" "$name"; done) \
  "${jsons[@]}"
if [ $tree_kind = shape ]; then
  python3 "$here/figures.py" shape --source "$shape_of" "${two[@]}" \
    --reported "$reported" --folders "$folders" "$here/shape.dat" "${jsons[@]}"
  draw_chart
fi
