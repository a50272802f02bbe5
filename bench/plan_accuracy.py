#!/usr/bin/env python3
"""How near --plan's time is to the time a count takes, on this machine.

For each board below (a few for every method, each a count of a second or
more where its method is the one planned) and each of 1, 2, 8 and 15 threads
that this machine has, it asks `brickpaths --plan -j T` for the plan, then
times the count itself as a whole process (decimal output to /dev/null
included), and prints planned / measured. A plan within 1.5 times the
measured time either way meets the bound. The time --plan itself took (its
speeds measured on their samples) is printed beside it.

  python3 bench/plan_accuracy.py --program build/brickpaths [--threads 1,2,8,15]
                                 [--methods residue_sweep,tall_recurrence]
"""
import argparse
import os
import re
import subprocess
import sys
import time

# (method the plan should name, query, extra options, why)
BOARDS = [
    ("sweep", "3 0 1 1 2 700000", ["--max-memory", "4M"], "memory for the sweep alone"),
    ("long_rows", "1000000 0 1 -2 999999 2998", [], "long rows from above row 1"),
    ("long_rows", "2000000000 0 1000 -2 1999999999 1998", [], "rows of 2 x 10^9 cells"),
    ("whole_rows", "3 0 1 1 2 100000000", [], "3 columns, 10^8 rows"),
    ("whole_rows", "10 0 1 1 1 10000000", [], "10 columns, 10^7 rows (one thread)"),
    ("far_from_walls", "100000 0 50000 -2 50000 99998", [], "both walls out of reach"),
    ("wide_board", "300000 0 1 1 150000 500000", [], "wide, 5 x 10^5 rows"),
    ("wide_board", "1000000 0 1 1 999999 1000000", [], "square, 10^6"),
    ("residue_sweep", "10000 0 1 -3 9999 9997", [], "from above row 0, barely tall"),
    ("residue_sweep", "10000 0 1 -5 1 29995", [], "from above row 0, taller"),
    ("tall_recurrence", "30 0 1 1 29 10000001", [], "n = 30, 10^7 rows: its rebuilding much of it"),
    ("tall_recurrence", "1000 0 1 1 999 1000000", [], "n = 1000, 10^6 rows"),
    ("tall_recurrence", "10000 0 1 1 9999 300000", [], "n = 10^4, 3 x 10^5 rows"),
    ("tall_recurrence", "100000 0 1 1 99999 250001", [], "n = 10^5, 250,001 rows"),
]

UNITS = {"s": 1, "min": 60, "hours": 3600}


def planned(program, query, threads, extra):
    """(method, seconds, seconds --plan took), or None for a refusal."""
    start = time.perf_counter()
    out = subprocess.run([program, "--plan", "--queries", "1", "-j", str(threads)] + extra,
                         input=query.encode(), stdout=subprocess.PIPE, check=True).stdout.decode()
    took = time.perf_counter() - start
    m = re.match(r"query 1: (\w+) on \d+ threads?(?: of \d+ processes)?: "
                 r"(?:under 0\.1 s|about ([\d.,]+) (s|min|hours))", out)
    if not m:
        return None
    seconds = 0.05 if m.group(2) is None else float(m.group(2).replace(",", "")) * UNITS[m.group(3)]
    return m.group(1), seconds, took, out.strip()


def measured(program, query, threads, extra):
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        subprocess.run([program, "--queries", "1", "-j", str(threads), "--no-progress"] + extra,
                       input=query.encode(), stdout=sink, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/brickpaths")
    parser.add_argument("--threads", default="1,2,8,15")
    parser.add_argument("--methods", help="only the boards of these methods (comma-separated)")
    parser.add_argument("--longest", type=float, default=120,
                        help="skip a count planned past this many seconds")
    args = parser.parse_args()
    cpus = len(os.sched_getaffinity(0))
    threads = [t for t in (int(x) for x in args.threads.split(",")) if t <= cpus]
    worst = 1.0
    print(f"{'method':16} {'threads':>7} {'planned':>9} {'measured':>9} {'ratio':>6}  "
          f"{'--plan took':>11}  board")
    for method, query, extra, why in BOARDS:
        if args.methods and method not in args.methods.split(","):
            continue
        for t in threads:
            plan = planned(args.program, query, t, extra)
            if plan is None:
                print(f"{method:16} {t:>7}  refused: {query} ({why})")
                continue
            got_method, seconds, took, line = plan
            if got_method != method:
                print(f"{method:16} {t:>7}  planned as {got_method}: {query} ({why})")
                continue
            if seconds < 1 or seconds > args.longest:
                print(f"{method:16} {t:>7} {seconds:>8.1f}s  (not timed: under a second or "
                      f"past {args.longest:.0f} s) {query}")
                continue
            spent = measured(args.program, query, t, extra)
            ratio = seconds / spent
            worst = max(worst, ratio, 1 / ratio)
            verdict = "meets" if 1 / 1.5 <= ratio <= 1.5 else "MISSES"
            print(f"{method:16} {t:>7} {seconds:>8.1f}s {spent:>8.1f}s {ratio:>6.2f}  "
                  f"{took:>10.2f}s  {verdict}  {query} {' '.join(extra)} ({why})", flush=True)
    print(f"worst: {worst:.2f} times either way")
    return 0 if worst <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
