#!/usr/bin/env python3
"""The MPI program when one machine of the job is busy with other work: 2
ranks of 4 cores each (CPUs 0-3 and 4-7), with and without 4 busy loops of
another program on the second rank's cores, on one tall board counted by
the recurrence modulo primes (and 19 one-cell boards). Runs alternate (quiet,
busy, quiet, busy, ...); the ratio is the median of the pairs' ratios. With
--against OTHER_MPI_PROGRAM the same for that build, in the same run.

Under tests/mpi/hosts.sh 2 (make bench-mpi-busy-hosts) each rank is on a
host of its own and they talk over TCP.

Usage: mpi_busy.py --program BRICKPATHS_MPI [--against OTHER] [--runs N]
                   [--query "n m a b c d"]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def job_command(program):
    mpirun = ["mpirun", "-q", "--bind-to", "none"]
    if os.geteuid() == 0:
        mpirun.append("--allow-run-as-root")
    # Under tests/mpi/hosts.sh 2: each rank on a host of its own, over TCP.
    hosts, agent = os.environ.get("BRICKPATHS_MPI_HOSTS"), os.environ.get("BRICKPATHS_MPI_AGENT")
    if hosts and agent:
        first, second = hosts.split(",")[:2]
        mpirun += ["--host", f"{first}:1,{second}:1", "--mca", "plm_rsh_agent", agent,
                   "--mca", "btl", "tcp,self", "--mca", "btl_tcp_if_include", "eth0",
                   "--mca", "oob_tcp_if_include", "eth0"]
    return mpirun + ["-n", "1", "taskset", "-c", "0-3", program, ":",
                     "-n", "1", "taskset", "-c", "4-7", program]


def seconds(command, stdin_bytes):
    start = time.perf_counter()
    done = subprocess.run(command, input=stdin_bytes, stdout=subprocess.PIPE, check=True)
    return time.perf_counter() - start, done.stdout


def busy_loops():
    loop = "while :; do :; done"
    return [subprocess.Popen(["taskset", "-c", str(cpu), "sh", "-c", loop]) for cpu in range(4, 8)]


def paired(command, stdin_bytes, runs):
    quiet, busy = [], []
    outputs = set()
    for _ in range(runs):
        t, out = seconds(command, stdin_bytes)
        quiet.append(t)
        outputs.add(out)
        loops = busy_loops()
        try:
            t, out = seconds(command, stdin_bytes)
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()
        busy.append(t)
        outputs.add(out)
    if len(outputs) != 1:
        sys.exit("the runs disagree")
    return (statistics.median(quiet), statistics.median(busy),
            statistics.median(b / q for q, b in zip(quiet, busy)), outputs.pop())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--against")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--query", default="1000 0 1 1 999 1000000")
    args = parser.parse_args()
    if len(os.sched_getaffinity(0)) < 8:
        sys.exit("needs 8 CPUs")
    stdin = (args.query + "\n" + "1 0 1 1 1 1\n" * 19).encode()
    print(f"{args.query}: 2 ranks on CPUs 0-3 and 4-7, 4 busy loops on 4-7, {args.runs} pairs")
    answers = set()
    for label, program in (("this build", args.program), ("the other build", args.against)):
        if not program:
            continue
        quiet, busy, ratio, out = paired(job_command(program), stdin, args.runs)
        answers.add(out)
        print(f"{label}: quiet {quiet:.2f} s, busy {busy:.2f} s, busy / quiet {ratio:.2f}")
    if len(answers) != 1:
        sys.exit("the two builds disagree")


if __name__ == "__main__":
    main()
