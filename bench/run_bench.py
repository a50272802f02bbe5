#!/usr/bin/env python3
"""Prints the speed of brickpaths as ratios, each measured in this one run.

  1. brickpaths against the plain recursion on 20 queries whose counts lie
     between 10^7 and 2x10^9 (bound: at least 10^4 times faster);
  2. brickpaths against a memoized Python script on a board of n = 1000 with
     1000 rows, corner to corner (bound: at least 60 times faster);
  3. the sweep's time per cell-limb against a bare mpn_add_n loop over as
     many limbs, in cache and on a board of n = 10^4 with 10^4 rows (bound:
     at most 2.2 each; a cell costs two limb additions);
  4. brickpaths on 20 tiny boards against a C++ program that does nothing
     (bound: at most 1.5);
and the times of the boards far past the sweep: n = 2, 30 and 10 with 10^7,
10^6 and 10^7 rows, and n = 2x10^9 with 300 to 10^5 rows; the residue sweep
on 1, 2 and all threads; then the whole-program times of brickpaths (on all
its CPUs and on two) and its peers (the plain mpz_class row DP, the
memoized Python script, the plain recursion) on families of boards of
growing size, written to bench/times.dat and drawn as bench/times.svg (see
speed_picture.py), with each peer's ratio to brickpaths at the largest size
both counted. All of it, with a description of the machine, becomes
bench/RESULTS.md, which then holds this run alone.

With --smoke every size is the smallest, to show that the benchmark still
runs; the figures then mean nothing, no bound is compared, and the results,
data and picture go to the build directory.

Then the tall boards by the recurrence modulo primes, each against the
residue sweep (bench/residue_sweep_program) on the same number of threads,
the whole-row recurrence (bench/whole_rows_time recurrence) or the plain
row DP, on 8, 2 and 1 threads; boards of 10^4 and 10^5 columns on 8 threads
against their bounds in seconds; the decimal text of 39.6 million digits (the
count of n = 3 with 10^8 rows) on 8 threads against one; and a start in row
-1 against the same board from row 1. With --tall only this part runs, and
prints its ratios (bench/RESULTS-tall.md keeps its latest runs).
"""
import argparse
import json
import os
import re
import tempfile
import statistics
import subprocess
import sys
import time

import speed_picture

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, stdin_bytes):
    """Runs a command once; returns (seconds, stdout)."""
    start = time.perf_counter()
    done = subprocess.run(command, input=stdin_bytes, stdout=subprocess.PIPE, check=True)
    return time.perf_counter() - start, done.stdout


def fastest(command, stdin_bytes, repeats):
    """The least time of several runs (the one least disturbed: this machine's
    speed wanders by a fifth from run to run), and stdout."""
    times = []
    out = b""
    for _ in range(repeats):
        seconds, out = run(command, stdin_bytes)
        times.append(seconds)
    return min(times), out


def median_interleaved(first, second, stdin_bytes, repeats):
    """Median times of two commands run alternately, so drift hits both."""
    a, b = [], []
    for _ in range(repeats):
        a.append(run(first, stdin_bytes)[0])
        b.append(run(second, stdin_bytes)[0])
    return statistics.median(a), statistics.median(b)


def run_measured(command, stdin_bytes, env=None):
    """Runs a command once; returns (seconds, stdout, peak resident KiB of
    that process alone)."""
    with tempfile.TemporaryFile() as given:
        given.write(stdin_bytes)
        given.seek(0)
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=given, stdout=subprocess.PIPE, env=env)
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        child.stdout.close()
    assert child.returncode == 0, f"{command} failed"
    return seconds, out, usage.ru_maxrss


def on_threads(threads):
    env = dict(os.environ)
    env["BRICKPATHS_THREADS"] = str(threads)
    return env


def tall_boards(build, smoke):
    """The tall boards of the recurrence modulo primes against their peers,
    each pair on the same number of threads, whole processes with the
    decimal output included; returns (what, ratio, bound text, met)."""
    program = [os.path.join(build, "brickpaths")]
    residue = [os.path.join(build, "bench", "residue_sweep_program")]
    whole_rows = os.path.join(build, "bench", "whole_rows_time")
    results = []
    scale = 100 if smoke else 1
    versus_residue = ((1000, 10**5 // scale, 10, (8, 2, 1)), (10**4, 25001 // scale, 3, (8,)))
    for n, rows, least, thread_counts in versus_residue:
        board = corner_to_corner(n, rows)
        for threads in thread_counts:
            peer_seconds, peer_out, _ = run_measured(residue, board, on_threads(threads))
            ours_seconds, ours_out, peak = run_measured(program, board, on_threads(threads))
            assert ours_out.strip()[:-19] == peer_out.strip()[:-19], "residue sweep disagrees"
            ratio = peer_seconds / ours_seconds
            results.append((f"residue sweep / brickpaths, n = {n}, {rows} rows, {threads} threads "
                            f"({ours_seconds:.2f} s, {peak / 1024:.0f} MiB)", ratio, f">= {least}",
                            ratio >= least))
    for threads in (8, 2, 1):
        n, rows = 1000, 10**6 // scale
        seconds, out, peak = run_measured(program, corner_to_corner(n, rows), on_threads(threads))
        met = seconds < 10 and peak < 64 * 1024 if threads == 8 else None
        results.append((f"brickpaths seconds, n = {n}, {rows} rows, {threads} threads "
                        f"({peak / 1024:.0f} MiB; bound on 8 threads: < 10 s, < 64 MiB)",
                        seconds, "< 10" if threads == 8 else "", met))
    # The boards of many columns, on 8 threads, each against its bound.
    many_columns = ((10**4, 5000, 10**5 + 1, 5000, None), (10**4, 1, 10**6, 10**4 - 1, 60),
                    (10**5, 1, 250001, 10**5 - 1, 180))
    for n, a, rows, c, most in many_columns:
        if smoke:
            n, rows = n // 100, rows // 100
            a, c = max(1, a // 100), min(c // 100, n - 1)
        board = (f"{n} 0 {a} 1 {c} {rows}\n" + "3 0 1 1 1 1\n" * 19).encode()
        seconds, _, peak = run_measured(program, board, on_threads(8))
        met = seconds < most if most and not smoke else None
        results.append((f"brickpaths seconds, n = {n}, from ({a}, 1) to ({c}, {rows}), 8 threads "
                        f"({peak / 1024:.0f} MiB)", seconds, f"< {most}" if most else "", met))
    for threads in (8, 2, 1):
        n, rows = 100, 10**6 // scale
        peer_seconds, _, _ = run_measured([whole_rows, "recurrence", str(n), "1", "1", str(n - 1),
                                           str(rows)], b"", on_threads(threads))
        ours_seconds, _, _ = run_measured(program, corner_to_corner(n, rows), on_threads(threads))
        ratio = peer_seconds / ours_seconds
        results.append((f"whole-row recurrence / brickpaths, n = {n}, {rows} rows, {threads} threads",
                        ratio, ">= 5", ratio >= 5))
    digits = 396000 if smoke else 39600000
    decimal = os.path.join(build, "bench", "decimal_text_time")
    one = float(subprocess.run([decimal, str(digits), "1"], stdout=subprocess.PIPE,
                               check=True).stdout.split()[0])
    eight = float(subprocess.run([decimal, str(digits), "8"], stdout=subprocess.PIPE,
                                 check=True).stdout.split()[0])
    results.append((f"decimal text of {digits} digits, 1 thread / 8 threads ({eight:.2f} s on 8)",
                    one / eight, ">= 3", one / eight >= 3))
    above = (b"1000000 0 1 -1 1 100001 " if not smoke else b"100000 0 1 -1 1 1001 ") + b"3 0 1 1 1 1 " * 19
    below = (b"1000000 0 1 1 1 100001 " if not smoke else b"100000 0 1 1 1 1001 ") + b"3 0 1 1 1 1 " * 19
    above_seconds = min(run_measured(program, above)[0] for _ in range(3))
    below_seconds = min(run_measured(program, below)[0] for _ in range(3))
    ratio = above_seconds / below_seconds
    results.append(("brickpaths, n = 10^6 from row -1 / the same from row 1", ratio, "<= 1.5", ratio <= 1.5))
    return results


def queries_file(name):
    with open(os.path.join(HERE, name), "rb") as f:
        return f.read()


def corner_to_corner(n, rows):
    """One board from its top-left corner to the last cell of its last (even)
    row, then 19 one-cell queries."""
    return (f"{n} 0 1 1 {n - 1} {rows}\n" + "3 0 1 1 1 1\n" * 19).encode()


def kernel_ratios(build, smoke):
    command = [os.path.join(build, "bench", "brickpaths_bench"), "--benchmark_format=json"]
    if smoke:
        command += ["--benchmark_filter=sweep/smallest|cell_add", "--benchmark_min_time=0.01"]
    report = json.loads(subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout)
    ratios = {}
    for entry in report["benchmarks"]:
        # "sweep/wide/10000/10000/iterations:2/manual_time" -> "sweep/wide/10000/10000"
        parts = [p for p in entry["name"].split("/") if ":" not in p and p != "manual_time"]
        ratios["/".join(parts)] = entry
    return ratios


def first_line(command):
    """The first line a command writes, or "" when it cannot run."""
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    except (OSError, subprocess.CalledProcessError):
        return ""
    return done.stdout.decode(errors="replace").split("\n", 1)[0].strip()


def machine_lines():
    """What this machine is, as far as it tells: processor, caches, CPUs,
    system, compiler and libraries."""
    lscpu = {}
    try:
        out = subprocess.run(["lscpu"], stdout=subprocess.PIPE, check=True).stdout.decode()
        for line in out.splitlines():
            key, _, value = line.partition(":")
            lscpu[key.strip()] = value.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    cpus = len(os.sched_getaffinity(0))
    caches = ", ".join(f"{name} {lscpu[name]}" for name in ("L1d cache", "L2 cache", "L3 cache")
                       if name in lscpu)
    release = first_line(["sh", "-c", ". /etc/os-release && echo $PRETTY_NAME"])
    gmp = first_line(["dpkg-query", "-W", "-f", "${Version}", "libgmp-dev"])
    return [
        f"{lscpu.get('Model name', 'processor unknown')}, {cpus} CPUs this process may run on"
        + (f" ({caches})" if caches else ""),
        f"Linux {os.uname().release}; {release or 'system unknown'}",
        f"{first_line(['clang++', '--version'])} (CMake's Release: -O3); GMP {gmp or 'unknown'}; "
        f"Python {sys.version.split()[0]}",
        "Load average (1, 5, 15 min) before the run: " + ", ".join(f"{x:.1f}" for x in os.getloadavg())
        + " (the machine is shared: other work runs beside this)",
    ]


def planned(program, board):
    """(method, threads) brickpaths plans the board's first query with here,
    as --plan says."""
    out = subprocess.run(program + ["--plan"], input=board, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    match = re.search(r"query 1: (\w+) on (\d+) threads?", out)
    return (match.group(1), int(match.group(2))) if match else ("?", 1)


def planned_threads(program):
    """The threads brickpaths plans a tall board on here."""
    return planned(program, corner_to_corner(1000, 10**4))[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--tall", action="store_true")
    args = parser.parse_args()
    if args.tall:
        print("Tall boards, each ratio measured in this run")
        for what, ratio, bound, met in tall_boards(args.build, args.smoke):
            verdict = "" if met is None else ("meets" if met else "MISSES")
            print(f"  {ratio:12.4g}  {bound:>8}  {verdict:6}  {what}")
        return 0
    program = [os.path.join(args.build, "brickpaths")]
    results = []  # (what, ratio, bound text, met)
    machine = machine_lines()
    threads = planned_threads(program)

    # 1. The plain recursion.
    recursion_input = queries_file("tiny_queries.txt" if args.smoke else "recursion_queries.txt")
    # One run of the recursion (it takes half a minute), the fastest of ours.
    recursion_seconds, recursion_out = run(
        [os.path.join(args.build, "bench", "plain_recursion_program")], recursion_input)
    ours_seconds, ours_out = fastest(program, recursion_input, 20)
    assert ours_out == recursion_out, "brickpaths and the plain recursion disagree"
    ratio = recursion_seconds / ours_seconds
    recursion_label = "20 tiny boards" if args.smoke else "counts 10^7..2x10^9"
    results.append((f"plain recursion / brickpaths, {recursion_label}", ratio, ">= 10^4",
                    ratio >= 1e4))

    # 2. The memoized Python script.
    board = corner_to_corner(60, 60) if args.smoke else corner_to_corner(1000, 1000)
    python_seconds, python_out = fastest(
        [sys.executable, os.path.join(HERE, "memoized.py")], board, 1 if args.smoke else 3)
    ours_seconds, ours_out = fastest(program, board, 20)
    assert ours_out == python_out, "brickpaths and the Python script disagree"
    ratio = python_seconds / ours_seconds
    board_label = "n = 60, 60 rows" if args.smoke else "n = 1000, 1000 rows"
    results.append((f"memoized Python / brickpaths, {board_label}", ratio, ">= 60",
                    ratio >= 60))
    row_dp_seconds, row_dp_out = fastest(
        [os.path.join(args.build, "bench", "plain_row_dp")], board, 1 if args.smoke else 3)
    assert ours_out == row_dp_out, "brickpaths and the plain row DP disagree"
    results.append((f"plain mpz_class row DP / brickpaths, {board_label}",
                    row_dp_seconds / ours_seconds, "", None))

    # 3. The sweep against bare mpn_add_n, and the two ways to add a cell.
    kernels = kernel_ratios(args.build, args.smoke)
    sweeps = (("sweep/smallest/100/1000", "sweep / bare mpn_add_n, n = 100, 1000 rows"),) if args.smoke else (
        ("sweep/in_cache/100/10000", "sweep / bare mpn_add_n, in cache (n = 100, 10^4 rows)"),
        ("sweep/wide/10000/10000", "sweep / bare mpn_add_n, n = 10^4, 10^4 rows"))
    for name, label in sweeps:
        if name in kernels:
            entry = kernels[name]
            ratio = entry["x_bare_add_n"]
            note = f"  ({entry['real_time']:.3g} {entry['time_unit']}, {entry['digits']:.0f} digits)"
            results.append((label + note, ratio, "<= 2.2", ratio <= 2.2))

    # 4. Start-up against an empty C++ program.
    tiny = queries_file("tiny_queries.txt")
    ours_seconds, empty_seconds = median_interleaved(
        program, [os.path.join(args.build, "bench", "empty_program")], tiny, 20 if args.smoke else 400)
    ratio = ours_seconds / empty_seconds
    results.append(("brickpaths / empty C++ program, 20 tiny boards", ratio, "<= 1.5", ratio <= 1.5))

    # 5. Boards far past the sweep, whole program, decimal output included:
    # narrow boards of very many rows (the recurrence through whole rows) and
    # very long rows with few rows between (the polynomial middle).
    far = ((2, 1000, 1.0), (30, 1000, 1.5), (10, 1000, 5.0), (10**6, 30, 0.05), (10**6, 100, 1.5)) \
        if args.smoke else ((2, 10**7, 1.0), (30, 10**6, 1.5), (10, 10**7, 5.0), (41, 10**6, 5.0),
                            (2 * 10**9, 300, 0.05), (2 * 10**9, 1000, 1.5), (2 * 10**9, 10**4, 1.0),
                            (2 * 10**9, 3 * 10**4, 4.0), (2 * 10**9, 10**5, 20.0))
    far_times = []
    for n, rows, goal in far:
        seconds, out = fastest(program, corner_to_corner(n, rows), 1 if args.smoke else 3)
        far_times.append((n, rows, seconds, len(out) - 19, goal))

    # 6. Plain answers and repeated queries: twenty queries whose counts need
    # no counting cost no more than twenty tiny boards, and one query held
    # for all twenty (the input ends after it) costs no more than once.
    plain = queries_file("plain_queries.txt")
    plain_times, tiny_times = [], []
    for _ in range(20 if args.smoke else 200):
        plain_times.append(run(program, plain)[0])
        tiny_times.append(run(program, tiny)[0])
    ratio = statistics.median(plain_times) / statistics.median(tiny_times)
    results.append(("brickpaths, 20 plain queries / 20 tiny boards", ratio, "<= 1", ratio <= 1))
    held = b"2 0 1 1 1 100000 " if args.smoke else b"2 0 1 1 1 10000000 "
    alone = fastest(program, held, 1 if args.smoke else 5)[0]
    with_tiny = fastest(program, held + b"3 0 1 1 2 2 " * 19, 1 if args.smoke else 5)[0]
    results.append(("brickpaths, one query held for 20 / it and 19 tiny ones", alone / with_tiny,
                    "<= 1.3", alone / with_tiny <= 1.3))

    # 7. Wide boards by their closed form, tall ones by the residue sweep,
    # each against the plain mpz_class row DP, the peer of record.
    row_dp = [os.path.join(args.build, "bench", "plain_row_dp")]
    versus = ((corner_to_corner(10**3 if args.smoke else 10**4, 200 if args.smoke else 2000),
               "n = 10^4, 2000 rows", ">= 30", 30),
              (corner_to_corner(300, 2000 if args.smoke else 20000), "n = 300, 2x10^4 rows", ">= 10", 10),
              (corner_to_corner(1000, 1000 if args.smoke else 10000), "n = 1000, 10^4 rows", ">= 10", 10))
    for board, label, bound, least in versus:
        peer_seconds, peer_out = fastest(row_dp, board, 1 if args.smoke else 3)
        ours_seconds, ours_out = fastest(program, board, 1 if args.smoke else 3)
        assert ours_out == peer_out, "brickpaths and the plain row DP disagree on " + label
        ratio = peer_seconds / ours_seconds
        results.append((f"plain mpz_class row DP / brickpaths, {label}", ratio, bound, ratio >= least))

    # 8. The threads: the residue sweep on a tall board with one thread, two
    # and all of them, each the fastest of three whole-process runs.
    tall_n, tall_rows = (300, 2000) if args.smoke else (1000, 10**4)
    tall = corner_to_corner(tall_n, tall_rows)
    tall_method = planned(program, tall)[0]
    by_threads = {}
    for count in sorted({1, 2, threads}):
        by_threads[count] = fastest(program + ["--threads", str(count)], tall, 1 if args.smoke else 3)[0]

    # 9. The picture: brickpaths (on all its CPUs and on two) and its peers
    # on boards of growing size.
    print("Timing boards of growing size for the picture:", file=sys.stderr)
    found = speed_picture.series(args.build, args.smoke)
    where = os.path.join(args.build, "bench") if args.smoke else HERE
    data_path = os.path.join(where, "times-smoke.dat" if args.smoke else "times.dat")
    svg_path = os.path.join(where, "times-smoke.svg" if args.smoke else "times.svg")
    results_path = os.path.join(where, "RESULTS-smoke.md" if args.smoke else "RESULTS.md")
    speed_picture.write_data(data_path, found)
    drawn = speed_picture.draw(data_path, svg_path, threads)

    text = results_text(args.smoke, machine, threads, results, far_times, kernels,
                        (tall_n, tall_rows, tall_method, by_threads), found, os.getloadavg())
    with open(results_path, "w") as f:
        f.write(text)
    print(text)
    print(f"Written: {results_path}; data: {data_path}; picture: "
          + (svg_path if drawn is None else f"not drawn ({drawn})"))
    return 0


def results_text(smoke, machine, threads, results, far_times, kernels, threaded, found, load_after):
    """bench/RESULTS.md: this run's figures and nothing else."""
    lines = ["# Benchmark results", ""]
    if smoke:
        lines += ["Smoke run (`make bench-smoke`): the smallest sizes, to show that the",
                  "benchmark runs. No figure here means anything or is compared with a bound.", ""]
    lines += [
        "Written by `make bench` (bench/run_bench.py) from one run; earlier runs,",
        "and the measurements behind the planner's constants, are in this file's",
        "history (`git log -p bench/RESULTS.md`). Every ratio is of two times taken",
        "in this run on this machine; absolute times only show the sizes. Each time",
        "is a whole process, decimal output included, the fastest of its runs (the",
        "start-up ratios: the medians of runs taken in turn).",
        "\"Corner to corner\" is from (1, 1) to the last cell of the last (even) row.",
        "The MPI program's figures (`make bench-mpi`) are in `RESULTS-mpi.md`, the",
        "tall boards' method against its peers (`run_bench.py --tall`) in `RESULTS-tall.md`.",
        "",
        "![Whole-program time against board size, log-log](times.svg)",
        "",
        "## Machine",
        "",
    ]
    lines += [f"- {line}" for line in machine]
    lines += [f"- brickpaths counts on {threads} threads here (the CPUs it may run on);",
              "  \"on 2 CPUs\" below is the same program held to two of them (as `taskset -c` holds it),",
              "  as on a machine of two cores.",
              f"- Load average (1, 5, 15 min) after the run: "
              + ", ".join(f"{x:.1f}" for x in load_after) + ".",
              "",
              "## Ratios", "",
              "| ratio | bound | measured | |", "|---|---|---|---|"]
    for what, ratio, bound, met in results:
        verdict = "" if smoke or met is None else ("meets" if met else "MISSES")
        lines.append(f"| {what} | {'' if smoke else bound} | {ratio:.3g} | {verdict} |")
    lines += ["", "## Boards far past the sweep", "",
              "| board, corner to corner | digits | seconds | goal | |", "|---|---|---|---|---|"]
    for n, rows, seconds, digits, goal in far_times:
        verdict = "" if smoke else ("meets" if seconds < goal else "MISSES")
        lines.append(f"| n = {n}, {rows} rows | {digits:,} | {seconds:.3f} | < {goal} | {verdict} |")
    tall_n, tall_rows, tall_method, by_threads = threaded
    one = by_threads[1]
    lines += ["", "## Threads", "",
              f"A tall board by the method the planner takes for it on all threads here",
              f"(`{tall_method}`): `brickpaths --threads T`, n = {tall_n} with {tall_rows} rows,",
              "corner to corner:", "",
              "| threads | seconds | one thread / these |", "|---|---|---|"]
    for count, seconds in sorted(by_threads.items()):
        lines.append(f"| {count} | {seconds:.3f} | {one / seconds:.2f} |")
    lines += ["", "## The cell add", "",
              "The fused three-operand add of the sweep against bare `mpn_add_n` at the same width:", "",
              "| kernel | ratio |", "|---|---|"]
    for name in sorted(kernels):
        if name.startswith("cell_add/"):
            lines.append(f"| {name} | {kernels[name]['x_bare_add_n']:.3g} |")
    lines += ["", "## Time against board size", "",
              "The picture at the top, from `bench/times.dat` of this run, drawn by",
              "`bench/times.gp`: one colour a family of boards, one point and dash a",
              "program. Each point is one board followed by 19 one-cell queries. A peer",
              "runs each family it can until a run passes its limit or its growth says",
              "the next would (brickpaths runs every size). Each program against",
              "brickpaths on all its threads, at the largest board both counted:", "",
              "| program / brickpaths | family | cells | ratio |", "|---|---|---|---|"]
    for peer, family, ratio, cells in speed_picture.peer_ratios(found):
        lines.append(f"| {peer} | {family} | {cells:.3g} | {ratio:.3g} |")
    lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    sys.exit(main())
