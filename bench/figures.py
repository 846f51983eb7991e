#!/usr/bin/env python3
"""Turns run.sh's hyperfine results into its figures and goal verdicts.

    figures.py goals --reported N [--rss FILES=KIB]...
                     [--strace NAME=FILE]... WARM.json [COLD.json]
    figures.py sweep SWEEP.tsv TIMES.dat

`goals` prints the medians of one tree, the ratios the goals are about (each
from one hyperfine run), peak RSS and, from `strace -c -f` tables, system
calls per reported entry.
`sweep` reads SWEEP.tsv (files and quarvel's peak RSS in KiB, a line a tree) with warm-FILES.json and cold-FILES.json beside it, writes the medians
for times.gp to TIMES.dat and prints them as a Markdown table.
"""

import argparse
import json
import math
import os

LABELS = {
    "quarvel": "quarvel",
    "batch_floor": "batched floor",
    "free_floor": "batched floor --free",
    "floor": "synchronous floor",
    "fallback": "quarvel without io_uring",
    "before": "quarvel before (--before)",
    "file": "file",
    "objdump": "objdump",
}

RSS_LIMIT_KIB = 4096


def medians(path):
    if not path or not os.path.exists(path):
        return {}
    with open(path) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def ratio_line(text, times, top, bottom, goal=None):
    if top not in times or bottom not in times:
        return
    value = times[top] / times[bottom]
    line = "%-44s %6.2f" % (text, value)
    if goal is not None:
        line += "  (goal <= %.2f: %s)" % (goal, "met" if value <= goal else "NOT met")
    print(line)


def goals(args):
    warm = medians(args.json[0])
    cold = medians(args.json[1] if len(args.json) > 1 else None)
    print("== figures (medians; ratios within one hyperfine run)")
    print("%-28s %10s %10s" % ("command", "warm", "cold"))
    for name, label in LABELS.items():
        if name not in warm and name not in cold:
            continue
        cells = ["%8.3f s" % t[name] if name in t else "%10s" % "-" for t in (warm, cold)]
        print("%-28s %s %s" % (label, cells[0], cells[1]))
    print()
    ratio_line("warm: quarvel / batched floor", warm, "quarvel", "batch_floor", 1.25)
    ratio_line("cold: quarvel / batched floor", cold, "quarvel", "batch_floor", 1.2)
    ratio_line("warm: quarvel without io_uring / before", warm, "fallback", "before", 1.1)
    ratio_line("cold: quarvel without io_uring / before", cold, "fallback", "before")
    ratio_line("warm: batched floor / synchronous floor", warm, "batch_floor", "floor")
    ratio_line("cold: batched floor / synchronous floor", cold, "batch_floor", "floor")
    ratio_line("warm: batched floor / batched floor --free", warm, "batch_floor", "free_floor")
    ratio_line("cold: batched floor / batched floor --free", cold, "batch_floor", "free_floor")
    ratio_line("warm: quarvel / before", warm, "quarvel", "before")
    ratio_line("cold: quarvel / before", cold, "quarvel", "before")
    ratio_line("warm: file / quarvel", warm, "file", "quarvel")
    ratio_line("warm: objdump / quarvel", warm, "objdump", "quarvel")
    print()
    rss = sorted((int(files), int(kib)) for files, kib in
                 (item.split("=") for item in args.rss))
    for files, kib in rss:
        print("peak RSS at %7d files  %6d KiB  (goal <= %d KiB: %s)" %
              (files, kib, RSS_LIMIT_KIB, "met" if kib <= RSS_LIMIT_KIB else "NOT met"))
    if len(rss) > 1:
        print("peak RSS from %d to %d files: %+d KiB" %
              (rss[0][0], rss[-1][0], rss[-1][1] - rss[0][1]))
    print()
    if args.strace:
        calls_table(args.strace, args.reported)


def strace_counts(path):
    """The calls of each system call in an `strace -c` table, and the total."""
    counts = {}
    with open(path) as f:
        for line in f:
            cells = line.split()
            if len(cells) >= 5 and cells[0][0].isdigit():
                counts[cells[-1]] = int(cells[3])
    return counts


def calls_table(items, reported):
    names, tables = [], []
    for item in items:
        name, path = item.split("=", 1)
        names.append(name)
        tables.append(strace_counts(path))
    shown = sorted({c for t in tables for c in t if c != "total"},
                   key=lambda c: -max(t.get(c, 0) for t in tables))
    print("system calls per reported entry (%d entries)" % reported)
    print("%-16s" % "" + "".join("%16s" % n for n in names))
    for call in shown + ["total"]:
        if call != "total" and max(t.get(call, 0) for t in tables) < reported / 100:
            continue
        print("%-16s" % call + "".join("%16.3f" % (t.get(call, 0) / reported)
                                       for t in tables))
    print("%-16s" % "total calls" + "".join("%16d" % t.get("total", 0) for t in tables))


SWEPT = ["quarvel", "floor", "batch_floor", "free_floor"]


def sweep(args):
    folder = os.path.dirname(os.path.abspath(args.tsv))
    rows = []
    with open(args.tsv) as f:
        for line in f:
            files, rss = (int(v) for v in line.split())
            warm = medians(os.path.join(folder, "warm-%d.json" % files))
            cold = medians(os.path.join(folder, "cold-%d.json" % files))
            rows.append((files, rss, warm, cold))
    with open(args.dat, "w") as out:
        out.write("# files " + " ".join("warm_" + n for n in SWEPT) + " " +
                  " ".join("cold_" + n for n in SWEPT) + "\n")
        for files, _, warm, cold in rows:
            cells = [warm.get(n, math.nan) for n in SWEPT] + \
                    [cold.get(n, math.nan) for n in SWEPT]
            out.write("%d %s\n" % (files, " ".join("%.6f" % c for c in cells)))
    print("| files | cache | quarvel | synchronous floor | batched floor | "
          "batched floor --free | quarvel / batched floor | peak RSS |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for files, rss, warm, cold in rows:
        for cache, times in (("warm", warm), ("cold", cold)):
            if not times:
                continue
            cells = ["%.3f s" % times[n] for n in SWEPT]
            print("| %s | %s | %s | %.2f | %s |" %
                  ("{:,}".format(files).replace(",", " "), cache, " | ".join(cells),
                   times["quarvel"] / times["batch_floor"],
                   "%d KiB" % rss if cache == "warm" else ""))


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    g = modes.add_parser("goals")
    g.add_argument("--reported", type=int, required=True)
    g.add_argument("--rss", action="append", default=[])
    g.add_argument("--strace", action="append", default=[])
    g.add_argument("json", nargs="+")
    s = modes.add_parser("sweep")
    s.add_argument("tsv")
    s.add_argument("dat")
    args = parser.parse_args()
    goals(args) if args.mode == "goals" else sweep(args)


if __name__ == "__main__":
    main()
