#!/bin/sh
# each_count.sh PROGRAM QUERIES: the counts of a file of queries (one query
# of six numbers to a line), one to a line with the query's number and its
# numbers.
#
# The program writes its 20 counts back to back, which is what a caller that
# reads them needs but not what a person can split by eye. So each query is
# asked on its own, followed by 19 one-cell queries (n = 1, from (1, 1) to
# (1, 1)) that each count 1, and those 19 trailing 1s are cut off. The counts
# are then checked against one run over the whole file.
set -eu
program=$1
queries=$2
pad=$(for i in $(seq 19); do printf '1 0 1 1 1 1 '; done)

all=""
number=0
printf 'query  n m a b c d            count\n'
while read -r n m a b c d rest; do
    [ -n "$n" ] || continue
    number=$((number + 1))
    out=$(printf '%s %s %s %s %s %s %s' "$n" "$m" "$a" "$b" "$c" "$d" "$pad" | "$program")
    count=${out%1111111111111111111}
    all=$all$count
    printf '%5d  %-22s %s\n' "$number" "$n $m $a $b $c $d" "$count"
done < "$queries"

whole=$("$program" < "$queries")
if [ "$whole" != "$all" ]; then
    echo "each_count.sh: the counts asked one by one differ from $program < $queries" >&2
    exit 1
fi
printf '(%s < %s writes these %d counts back to back: %d digits in all)\n' \
    "$(basename "$program")" "$queries" "$number" "${#whole}"
