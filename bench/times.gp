# Draws the speed picture:
#   gnuplot -e "data='times.dat'; out='times.svg'; threads=15" times.gp
# Every block of the data file is one series, its title on its first line, so
# the picture takes whatever series the data holds. `threads`: the threads
# brickpaths counts on, for the title.
if (!exists("threads")) threads = 0
set key autotitle columnheader
stats data using 1 nooutput
set terminal svg size 1000,820 dynamic font "sans,12" background "white"
set output out
set logscale xy
set format x "10^{%T}"
set format y "10^{%T}"
set grid xtics ytics mxtics mytics lc "gray90"
set xlabel "cells in the rows from start to target (n x rows)" offset 0,0.6
set ylabel "seconds, whole program, 20 queries (19 of them one cell)"
set title sprintf("brickpaths on %d threads and on 2 CPUs, and its peers (one thread each): time against board size", threads) noenhanced
set key outside below left Left reverse noenhanced maxrows 10 width -8
# A family of boards keeps its colour, and a program its point type and
# dashes, across the series, read from each block's fifth and fourth
# columns.
colours = "#1f5fbf #d9480f #2b8a3e #7048e8 #c2255c #868e96 #e8590c #0c8599"
series = STATS_blocks
array program[series]
array family[series]
do for [i=1:series] {
    stats data index (i - 1) using 4 nooutput
    program[i] = int(STATS_min)
    stats data index (i - 1) using 5 nooutput
    family[i] = int(STATS_min)
}
plot for [i=1:series] data index (i - 1) using 1:2 with linespoints lw 1.5 ps 1.2 \
     pt program[i] * 2 + 3 dt program[i] lc rgb word(colours, (family[i] - 1) % 8 + 1) \
     title columnheader(1)
