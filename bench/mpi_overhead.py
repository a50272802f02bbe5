#!/usr/bin/env python3
"""The MPI program's overhead on one machine, as a ratio measured in one run:
brickpaths-mpi on 2 ranks, each bound to half the cores, against brickpaths
on all of those cores, on one tall board counted by the residue sweep (and
19 one-cell boards). Runs alternate (A, B, A, B, ...) so that the machine's
drift hits both; the ratio is the median of the pairs' ratios. The same for
20 one-cell boards gives mpirun's own start.

Usage: mpi_overhead.py --build BUILD_DIR [--runs N] [--smoke]
(BUILD_DIR holds brickpaths and brickpaths-mpi: make bench-mpi builds both.)
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def seconds(command, stdin_bytes):
    start = time.perf_counter()
    done = subprocess.run(command, input=stdin_bytes, stdout=subprocess.PIPE, check=True)
    return time.perf_counter() - start, done.stdout


def paired(first, second, stdin_bytes, runs):
    """Each command's median time and the median of the pairs' ratios; both
    outputs must agree."""
    a, b = [], []
    for _ in range(runs):
        ta, out_a = seconds(first, stdin_bytes)
        tb, out_b = seconds(second, stdin_bytes)
        if out_a != out_b:
            sys.exit("the MPI program and the plain one disagree")
        a.append(ta)
        b.append(tb)
    return statistics.median(a), statistics.median(b), statistics.median(x / y for x, y in zip(a, b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()

    cpus = sorted(os.sched_getaffinity(0))
    half = max(1, len(cpus) // 2)
    used = ",".join(str(c) for c in cpus[: 2 * half])
    mpirun = ["mpirun", "-q", "-n", "2"]
    if len(cpus) >= 2:
        mpirun += ["--map-by", f"slot:PE={half}", "--bind-to", "core"]
    else:
        mpirun += ["--oversubscribe", "--bind-to", "none"]
    if os.geteuid() == 0:
        mpirun.append("--allow-run-as-root")
    job = mpirun + [os.path.join(args.build, "brickpaths-mpi")]
    plain = ["taskset", "-c", used, os.path.join(args.build, "brickpaths")]

    tall = "300 0 1 1 299 3000" if args.smoke else "2000 0 1 1 1999 40000"
    boards = [
        (f"one tall board, {tall.split()[0]} columns and {tall.split()[-1]} rows", tall),
        ("20 one-cell boards (mpirun's start)", "1 0 1 1 1 1"),
    ]
    print(f"2 ranks of {half} cores against one process on CPUs {used}, {args.runs} pairs")
    for label, query in boards:
        stdin = (query + "\n" + "1 0 1 1 1 1\n" * 19).encode()
        a, b, ratio = paired(job, plain, stdin, args.runs)
        print(f"{label}: 2 ranks {a:.3f} s, one process {b:.3f} s, ratio {ratio:.3f}")


if __name__ == "__main__":
    main()
