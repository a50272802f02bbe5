#!/usr/bin/env python3
"""A count with --checkpoint killed by SIGKILL at random instants and run
again each time, against the same count uninterrupted.

  python3 bench/checkpoint_kills.py --program build/brickpaths \
      [--query '10000 0 1 1 9999 1000000'] [--threads 8] [--kills 20] [--seed 1]

First the count runs whole (with a checkpoint of its own, which its end
removes): its time and its answer. Then, in a fresh directory, the same
command is started and killed with SIGKILL at an instant drawn uniformly
from the first twentieth of what the uninterrupted count took (at least half a
second), again and again, until it has been killed `kills` times; a last
run takes it to its end. Every answer must be the uninterrupted one, byte
for byte; the work of all the runs together (their wall seconds) is
compared with the uninterrupted count's: the bound is that count plus 5 s
a stop.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/brickpaths")
    parser.add_argument("--query", default="10000 0 1 1 9999 1000000")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    def command(directory):
        return [args.program, "--queries", "1", "-j", str(args.threads), "--no-progress",
                "--checkpoint", directory]

    with tempfile.TemporaryDirectory() as whole_dir:
        start = time.perf_counter()
        whole = subprocess.run(command(whole_dir), input=args.query.encode(),
                               stdout=subprocess.PIPE, check=True).stdout
        uninterrupted = time.perf_counter() - start
    print(f"uninterrupted: {uninterrupted:.2f} s, {len(whole)} digits", flush=True)

    spent = 0.0
    stops = 0
    wrong = 0
    with tempfile.TemporaryDirectory() as directory:
        while True:
            kill_at = None
            if stops < args.kills:
                kill_at = rng.uniform(0.5, max(0.6, uninterrupted / 20))
            start = time.perf_counter()
            process = subprocess.Popen(command(directory), stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                out, err = process.communicate(input=args.query.encode(), timeout=kill_at)
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGKILL)
                process.communicate()
                spent += time.perf_counter() - start
                stops += 1
                files = os.listdir(directory)
                size = sum(os.path.getsize(os.path.join(directory, f)) for f in files)
                print(f"stop {stops:2}: killed at {kill_at:.2f} s; checkpoint {size} bytes",
                      flush=True)
                continue
            spent += time.perf_counter() - start
            if out != whole:
                wrong += 1
            if err:
                print("standard error:", err.decode().strip())
            print(f"last run: {time.perf_counter() - start:.2f} s, "
                  f"{'the same answer' if out == whole else 'A DIFFERENT ANSWER'}; "
                  f"left in the directory: {os.listdir(directory)}", flush=True)
            break
    bound = uninterrupted + 5 * stops
    print(f"{stops} stops: {spent:.2f} s of work in all against {uninterrupted:.2f} s "
          f"uninterrupted, {(spent - uninterrupted) / max(stops, 1):.2f} s more a stop "
          f"(bound {bound:.1f} s in all: {'meets' if spent <= bound else 'MISSES'}); "
          f"answers wrong: {wrong}")
    return 0 if wrong == 0 and spent <= bound else 1


if __name__ == "__main__":
    sys.exit(main())
