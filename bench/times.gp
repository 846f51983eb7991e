# Draws run.sh --sweep's medians: quarvel's and the floors' times against the
# size of the tree, warm and cold; above the whole run, below the time per
# file, where the gaps between the programs show.
#
#     gnuplot -c bench/times.gp TIMES.dat OUT.png COLD
#
# TIMES.dat: files, then the warm medians of quarvel, the synchronous floor,
# the batched floor and the batched floor --free, then the same cold. COLD
# is 1 when there are cold medians, 0 for the warm panels alone.

data = ARG1
set terminal pngcairo size 1280,960 font "sans,11"
set output ARG2
set datafile missing "nan"
caches = ARG3 eq "1" ? 2 : 1
set multiplot layout 2,caches title "quarvel and its floors: medians, generated trees" font "sans,14"
set grid
set key top left Left reverse
set logscale x
set xrange [7000:1400000]
set xtics ("10 000" 10000, "100 000" 100000, "1 000 000" 1000000)
set xlabel "files in the tree"

colors = "#c0392b #7f8c8d #2471a3 #27ae60"
label(i) = i == 1 ? "quarvel" : i == 2 ? "synchronous floor" : \
           i == 3 ? "batched floor" : "batched floor --free"

do for [cache = 0:caches - 1] {
  set logscale y
  set ylabel "seconds"
  set title (cache == 0 ? "warm cache: whole run" : "cold cache: whole run")
  plot for [i = 1:4] data using 1:(column(1 + 4 * cache + i)) \
       with linespoints lw 2 pt 7 lc rgb word(colors, i) title label(i)
}
do for [cache = 0:caches - 1] {
  unset logscale y
  set yrange [0:*]
  set offsets 0, 0, graph 0.4, 0
  set ylabel "microseconds per file"
  set title (cache == 0 ? "warm cache: per file" : "cold cache: per file")
  plot for [i = 1:4] data using 1:(1e6 * column(1 + 4 * cache + i) / $1) \
       with linespoints lw 2 pt 7 lc rgb word(colors, i) title label(i)
}
unset multiplot
