#!/usr/bin/env python3
"""Turns run.sh's hyperfine results into its figures and goal verdicts.

    figures.py goals --tree generated|shape --reported N --folders N
                     [--rss FILES=KIB]... [--strace NAME=FILE]...
                     [--two WARM2.json [COLD2.json]] WARM.json [COLD.json]
    figures.py sweep SWEEP.tsv SWEEP.dat
    figures.py shape --source DIR --reported N --folders N
                     [--two WARM2.json [COLD2.json]] SHAPE.dat WARM.json
                     [COLD.json]
    figures.py merge OUT.json ROUND.json...

`goals` prints the medians of one tree, the ratios the goals of that kind of
tree are about (from rounds that run every program once), the same on two
CPUs where --two gives those rounds (taskset -c 0,1), peak RSS and,
from `strace -c
-f` tables, system calls per reported entry and per folder walked.
`sweep` reads SWEEP.tsv (files and quarvel's peak RSS in KiB, a line a tree)
with warm-FILES.json and cold-FILES.json beside it, writes the medians for
times.gp to SWEEP.dat and prints them as a Markdown table.
`shape` writes each program's medians on a real-shaped tree, and their ratios
to the cross-folder floor's on as many CPUs, on all CPUs and on two, for
times.gp to SHAPE.dat, and prints them as a Markdown table.
`merge` gathers the rounds of one timing, each a hyperfine run of every
program once, into one result a program: its times, their median, and its
mean user and system time.
"""

import argparse
import json
import math
import os

LABELS = {
    "quarvel": "quarvel",
    "batch_floor": "batched floor",
    "free_floor": "batched floor --free",
    "cross_floor": "cross-folder floor",
    "ahead_floor": "listing-ahead floor",
    "parallel_floor": "parallel floor",
    "floor": "synchronous floor",
    "threads": "quarvel on threads",
    "fallback": "quarvel one at a time",
    "before": "quarvel before (--before)",
    "find": "find -type f",
    "fdfind": "fdfind -uu -t f",
    "file": "file",
    "objdump": "objdump",
}

# (text, top, bottom, goal) for each kind of tree: the goals, then the other
# ratios worth reading.
RATIOS = {
    "generated": [
        ("warm: quarvel / batched floor", "quarvel", "batch_floor", 1.25),
        ("cold: quarvel / batched floor", "quarvel", "batch_floor", 1.2),
        ("warm: quarvel one at a time / before", "fallback", "before", 1.1),
        ("cold: quarvel one at a time / before", "fallback", "before", None),
        ("warm: quarvel on threads / one at a time", "threads", "fallback", None),
        ("cold: quarvel on threads / one at a time", "threads", "fallback", None),
        ("warm: quarvel on threads / quarvel", "threads", "quarvel", None),
        ("cold: quarvel on threads / quarvel", "threads", "quarvel", None),
        ("warm CPU: quarvel / batched floor", "quarvel", "batch_floor", None),
        ("warm: quarvel / cross-folder floor", "quarvel", "cross_floor", None),
        ("cold: quarvel / cross-folder floor", "quarvel", "cross_floor", None),
    ],
    "shape": [
        ("warm: quarvel / cross-folder floor", "quarvel", "cross_floor", 1.1),
        ("cold: quarvel / cross-folder floor", "quarvel", "cross_floor", 1.0),
        ("cold: quarvel / listing-ahead floor", "quarvel", "ahead_floor", 1.2),
        ("warm CPU: quarvel / cross-folder floor", "quarvel", "cross_floor", None),
        ("warm: quarvel / listing-ahead floor", "quarvel", "ahead_floor", None),
        ("warm: quarvel / batched floor", "quarvel", "batch_floor", None),
        ("cold: quarvel / batched floor", "quarvel", "batch_floor", None),
        ("warm: quarvel one at a time / before", "fallback", "before", None),
        ("cold: quarvel one at a time / before", "fallback", "before", None),
        ("warm: quarvel on threads / one at a time", "threads", "fallback", None),
        ("cold: quarvel on threads / one at a time", "threads", "fallback", None),
        ("warm: quarvel on threads / quarvel", "threads", "quarvel", None),
        ("cold: quarvel on threads / quarvel", "threads", "quarvel", None),
    ],
}
COMMON_RATIOS = [
    ("batched floor / synchronous floor", "batch_floor", "floor"),
    ("batched floor / batched floor --free", "batch_floor", "free_floor"),
    ("cross-folder floor / batched floor", "cross_floor", "batch_floor"),
    ("listing-ahead floor / cross-folder floor", "ahead_floor", "cross_floor"),
    ("parallel floor / cross-folder floor", "parallel_floor", "cross_floor"),
    ("find / cross-folder floor", "find", "cross_floor"),
    ("fdfind / cross-folder floor", "fdfind", "cross_floor"),
    ("fdfind / parallel floor", "fdfind", "parallel_floor"),
    ("quarvel / before", "quarvel", "before"),
]

# With listers and a crew on threads, whatever the CPU count.
RSS_LIMIT_KIB = 8192


def results(path, value):
    if not path or not os.path.exists(path):
        return {}
    with open(path) as f:
        return {r["command"]: value(r) for r in json.load(f)["results"]}


def medians(path):
    return results(path, lambda r: r["median"])


def cpu_times(path):
    """The mean CPU time of each command, user and system: on a machine
    shared with other work it grows less than the elapsed time when the
    command waits for a CPU."""
    return results(path, lambda r: r["user"] + r["system"])


def ratio_line(text, times, top, bottom, goal=None):
    if top not in times or bottom not in times:
        return
    value = times[top] / times[bottom]
    line = "%-52s %6.2f" % (text, value)
    if goal is not None:
        line += "  (goal <= %.2f: %s)" % (goal, "met" if value <= goal else "NOT met")
    print(line)


def times_table(title, warm, cold, warm_cpu):
    print("== %s (medians; ratios from the same interleaved rounds)" % title)
    print("%-28s %10s %10s %10s" % ("command", "warm", "cold", "warm CPU"))
    for name, label in LABELS.items():
        if name not in warm and name not in cold:
            continue
        cells = ["%8.3f s" % t[name] if name in t else "%10s" % "-"
                 for t in (warm, cold, warm_cpu)]
        print("%-28s %s" % (label, " ".join(cells)))
    print()


# The parallel floor's ratios, on all CPUs and on two: what quarvel is held
# to where every CPU may work, and what two CPUs cost each program.
PARALLEL_RATIOS = [
    ("quarvel / parallel floor", "quarvel", "parallel_floor"),
    ("fdfind / parallel floor", "fdfind", "parallel_floor"),
    ("cross-folder floor / parallel floor", "cross_floor", "parallel_floor"),
]


def parallel_lines(warm, cold, two_warm, two_cold):
    for cpus, w, c in (("all CPUs", warm, cold), ("two CPUs", two_warm, two_cold)):
        for text, top, bottom in PARALLEL_RATIOS:
            ratio_line("warm, %s: %s" % (cpus, text), w, top, bottom)
            ratio_line("cold, %s: %s" % (cpus, text), c, top, bottom)
    for name in ("quarvel", "parallel_floor", "cross_floor", "fdfind"):
        for cache, top, bottom in (("warm", two_warm, warm), ("cold", two_cold, cold)):
            if name in top and name in bottom:
                print("%-52s %6.2f" % ("%s: %s, two CPUs / all CPUs" % (
                    cache, LABELS[name]), top[name] / bottom[name]))


def goals(args):
    warm = medians(args.json[0])
    cold = medians(args.json[1] if len(args.json) > 1 else None)
    warm_cpu = cpu_times(args.json[0])
    times_table("figures, all CPUs", warm, cold, warm_cpu)
    two = args.two or []
    two_warm = medians(two[0] if two else None)
    two_cold = medians(two[1] if len(two) > 1 else None)
    if two_warm:
        times_table("figures, two CPUs (taskset -c 0,1)", two_warm, two_cold,
                    cpu_times(two[0]))
    times = {"warm": warm, "warm CPU": warm_cpu, "cold": cold}
    for text, top, bottom, goal in RATIOS[args.tree]:
        ratio_line(text, times[text.split(":")[0]], top, bottom, goal)
    for text, top, bottom in COMMON_RATIOS:
        ratio_line("warm: " + text, warm, top, bottom)
        ratio_line("cold: " + text, cold, top, bottom)
    ratio_line("warm: file / quarvel", warm, "file", "quarvel")
    ratio_line("warm: objdump / quarvel", warm, "objdump", "quarvel")
    print()
    parallel_lines(warm, cold, two_warm, two_cold)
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
        calls_table(args.strace, args.reported, args.folders)


def strace_counts(path):
    """The calls of each system call in an `strace -c` table, and the total."""
    counts = {}
    with open(path) as f:
        for line in f:
            cells = line.split()
            if len(cells) >= 5 and cells[0][0].isdigit():
                counts[cells[-1]] = int(cells[3])
    return counts


def calls_table(items, reported, folders):
    """Each program's calls of each system call per reported entry and per
    folder walked; calls that no program makes once in a hundred entries
    are left out of both."""
    names, tables = [], []
    for item in items:
        name, path = item.split("=", 1)
        names.append(name)
        tables.append(strace_counts(path))
    shown = sorted((c for c in {c for t in tables for c in t if c != "total"}
                    if max(t.get(c, 0) for t in tables) >= reported / 100),
                   key=lambda c: -max(t.get(c, 0) for t in tables))
    for per, what in ((reported, "reported entry"), (folders, "folder walked")):
        print("system calls per %s (%d)" % (what, per))
        print("%-16s" % "" + "".join("%16s" % n for n in names))
        for call in shown + ["total"]:
            print("%-16s" % call + "".join("%16.3f" % (t.get(call, 0) / per)
                                           for t in tables))
        print()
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
                  (grouped(files), cache, " | ".join(cells),
                   times["quarvel"] / times["batch_floor"],
                   "%d KiB" % rss if cache == "warm" else ""))


def grouped(number):
    return "{:,}".format(number).replace(",", " ")


SHAPED = ["quarvel", "fallback", "floor", "batch_floor", "free_floor",
          "cross_floor", "ahead_floor", "parallel_floor", "find", "fdfind"]


def shape(args):
    warm = medians(args.json[0])
    cold = medians(args.json[1] if len(args.json) > 1 else None)
    two = args.two or []
    two_warm = medians(two[0] if two else None)
    two_cold = medians(two[1] if len(two) > 1 else None)
    names = [n for n in SHAPED if n in warm]
    runs = (warm, cold, two_warm, two_cold)

    def ratio(times, name):
        if name not in times or "cross_floor" not in times:
            return math.nan
        return times[name] / times["cross_floor"]

    with open(args.dat, "w") as out:
        out.write("# the shape of %s: %s files in %s folders\n" % (
            args.source, grouped(args.reported), grouped(args.folders)))
        out.write("# program; warm and cold on all CPUs: ratio to the "
                  "cross-folder floor on as many (interleaved rounds), median "
                  "in seconds; the same on two CPUs\n")
        for name in names:
            cells = ["%.4f %.4f %.6f %.6f" % (
                ratio(w, name), ratio(c, name), w.get(name, math.nan),
                c.get(name, math.nan)) for w, c in ((warm, cold),
                                                    (two_warm, two_cold))]
            out.write('"%s" %s\n' % (LABELS[name], " ".join(cells)))
    heads = ["warm", "cold", "warm, 2 CPUs", "cold, 2 CPUs"]
    print("| command | %s | %s |" % (" | ".join(heads), " | ".join(
        h + " / cross-folder floor" for h in heads)))
    print("|---|" + "---:|" * 8)
    for name in names:
        cells = ["%.3f s" % t[name] if name in t else "" for t in runs]
        cells += ["%.2f" % r if not math.isnan(r) else "" for r in
                  (ratio(t, name) for t in runs)]
        print("| %s | %s |" % (LABELS[name], " | ".join(cells)))


def merge(args):
    gathered = {}
    for path in args.rounds:
        with open(path) as f:
            for r in json.load(f)["results"]:
                entry = gathered.setdefault(r["command"], {"times": [], "user": [], "system": []})
                entry["times"] += r["times"]
                entry["user"].append(r["user"])
                entry["system"].append(r["system"])
    results = []
    for command, entry in gathered.items():
        times = sorted(entry["times"])
        middle = len(times) // 2
        median = times[middle] if len(times) % 2 else (times[middle - 1] + times[middle]) / 2
        results.append({"command": command, "times": times, "median": median,
                        "mean": sum(times) / len(times),
                        "user": sum(entry["user"]) / len(entry["user"]),
                        "system": sum(entry["system"]) / len(entry["system"])})
    with open(args.out, "w") as f:
        json.dump({"results": results}, f)


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    g = modes.add_parser("goals")
    g.add_argument("--tree", choices=sorted(RATIOS), required=True)
    g.add_argument("--reported", type=int, required=True)
    g.add_argument("--folders", type=int, required=True)
    g.add_argument("--rss", action="append", default=[])
    g.add_argument("--strace", action="append", default=[])
    g.add_argument("--two", nargs="+", metavar="JSON")
    g.add_argument("json", nargs="+")
    s = modes.add_parser("sweep")
    s.add_argument("tsv")
    s.add_argument("dat")
    h = modes.add_parser("shape")
    h.add_argument("--source", required=True)
    h.add_argument("--reported", type=int, required=True)
    h.add_argument("--folders", type=int, required=True)
    h.add_argument("--two", nargs="+", metavar="JSON")
    h.add_argument("dat")
    h.add_argument("json", nargs="+")
    m = modes.add_parser("merge")
    m.add_argument("out")
    m.add_argument("rounds", nargs="+")
    args = parser.parse_args()
    {"goals": goals, "sweep": sweep, "shape": shape, "merge": merge}[args.mode](args)


if __name__ == "__main__":
    main()
