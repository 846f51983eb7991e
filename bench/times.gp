# Draws run.sh's medians: above, from --sweep, quarvel's and the floors' times
# against the size of the generated tree, warm and cold, over the whole run
# and per file, where the gaps between the programs show; below, from
# --shape-of, each program's time on a real-shaped tree against the
# cross-folder floor's on as many CPUs, with the goals quarvel is held to,
# on all CPUs and then on two.
#
#     gnuplot -c bench/times.gp SWEEP.dat SHAPE.dat OUT.png COLD TWO
#
# SWEEP.dat: files, then the warm medians of quarvel, the synchronous floor,
# the batched floor and the batched floor --free, then the same cold.
# SHAPE.dat: a first line "# TITLE", then a line a program: its label, its
# warm and cold ratios to the cross-folder floor and its medians on all CPUs,
# then the same four on two. COLD is 1 when there are cold medians, 0 for the
# warm panels alone; TWO is 1 when there are medians on two CPUs, 0 to leave
# their row out.

sweep = ARG1
shape = ARG2
two = ARG5 eq "1" ? 1 : 0
set terminal pngcairo size 1280,(1440 + 480 * two) font "sans,11" noenhanced
set output ARG3
set datafile missing "nan"
caches = ARG4 eq "1" ? 2 : 1
shape_title = system(sprintf("sed -n '1s/^# //p' '%s'", shape))
set multiplot layout 3 + two,caches title "quarvel and its floors: medians" font "sans,14"
set grid
set key top left Left reverse

set logscale x
set xrange [7000:1400000]
set xtics ("10 000" 10000, "100 000" 100000, "1 000 000" 1000000)
set xlabel "files in the generated tree"

colors = "#c0392b #7f8c8d #2471a3 #27ae60"
label(i) = i == 1 ? "quarvel" : i == 2 ? "synchronous floor" : \
           i == 3 ? "batched floor" : "batched floor --free"

do for [cache = 0:caches - 1] {
  set logscale y
  set ylabel "seconds"
  set title (cache == 0 ? "warm cache: whole run" : "cold cache: whole run")
  plot for [i = 1:4] sweep using 1:(column(1 + 4 * cache + i)) \
       with linespoints lw 2 pt 7 lc rgb word(colors, i) title label(i)
}
do for [cache = 0:caches - 1] {
  unset logscale y
  set yrange [0:*]
  set offsets 0, 0, graph 0.4, 0
  set ylabel "microseconds per file"
  set title (cache == 0 ? "warm cache: per file" : "cold cache: per file")
  plot for [i = 1:4] sweep using 1:(1e6 * column(1 + 4 * cache + i) / $1) \
       with linespoints lw 2 pt 7 lc rgb word(colors, i) title label(i)
}

# The shape's panels: a bar a program, the goal as a dashed line.
unset logscale x
set xrange [0:*]
set yrange [*:*] reverse
set xtics auto
set ytics nomirror
set grid noytics
set xlabel "time / the cross-folder floor's (interleaved rounds)"
unset ylabel
set style fill solid 0.8 border -1
set offsets 0, graph 0.12, 0.5, 0.5
unset key
do for [cpus = 0:two] {
  do for [cache = 0:caches - 1] {
    goal = cache == 0 ? 1.1 : 1.0
    c = 2 + 4 * cpus + cache
    set title sprintf("%s\n%s cache, %s; dashed: quarvel's goal, %.1f", \
                      shape_title, cache == 0 ? "warm" : "cold", \
                      cpus == 0 ? "all CPUs" : "two CPUs", goal)
    set arrow 1 from goal, graph 0 to goal, graph 1 nohead dt 2 lw 2 \
        lc rgb "#c0392b"
    plot shape using (column(c) / 2):0:(column(c) / 2):(0.35):ytic(1) \
           with boxxyerror lc rgb (cache == 0 ? "#2471a3" : "#1a5276") \
           notitle, \
         shape using (column(c)):0:(sprintf(" %.2f", column(c))) \
           with labels left notitle
  }
}
unset multiplot
