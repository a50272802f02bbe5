# Draws the speed picture: gnuplot -e "data='times.dat'; out='times.svg'" times.gp
# Every block of the data file is one series, its title on its first line, so
# the picture takes whatever series the data holds.
set key autotitle columnheader
rgb_of(hex) = int("0x" . hex[2:7])
stats data using 1 nooutput
set terminal svg size 960,760 dynamic font "sans,12" background "white"
set output out
set logscale xy
set format x "10^{%T}"
set format y "10^{%T}"
set grid xtics ytics mxtics mytics lc "gray90"
set xlabel "cells in the rows from start to target (n x rows)" offset 0,0.6
set ylabel "seconds, whole program, 20 queries (19 of them one cell)"
set title "brickpaths and its peers: time against board size"
set key outside below left Left reverse noenhanced maxrows 8 width -8
# A program keeps its colour and a family its point type across the series.
program_colour(k) = word("#1f5fbf #d9480f #2b8a3e #7048e8 #c2255c #868e96", (int(k) - 1) % 6 + 1)
plot for [i=0:STATS_blocks-1] data index i \
     using 1:2:(column(5) + 3):(rgb_of(program_colour(column(4)))) \
     with linespoints lw 1.5 ps 1.2 pt variable lc rgb variable title columnheader(1)
