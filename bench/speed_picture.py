"""The data behind bench/times.svg: whole-program times of brickpaths and its
peers on families of boards of growing size, and the gnuplot call that draws
them, time against board size, log-log.

A family is a shape of board grown through several sizes; every program that
can count it runs each size until one run takes longer than its limit (or,
for the 32-bit recursion, gives a wrong count). Each (program, family) pair
that finished at least one size becomes one series of the data file, named
in the file itself, so a new family or a new program is one more row of
FAMILIES or PEERS and one more line in the picture.
"""
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAD = "3 0 1 1 1 1\n" * 19  # 19 one-cell queries, each counting 1


def corner(n, rows):
    """From the top-left corner to the last cell of the last (even) row."""
    return (n, f"{n} 0 1 1 {n - 1} {rows}\n")


def far_from_walls(rows):
    """A path through the middle of rows of 2x10^9 cells: no wall in reach."""
    n = 2 * 10**9
    return (n, f"{n} 0 {10**9} 1 {10**9 + rows} {rows + 1}\n")


# (family, the board's query for each size, sizes as (n, rows) or rows).
# The method is the one the planner picks for the shape.
FAMILIES = (
    ("square, n = rows, corner to corner", lambda k: corner(k, k),
     (4, 6, 8, 10, 12, 30, 100, 300, 1000, 3000, 10000), (4, 8, 30)),
    ("n = 10, corner to corner", lambda rows: corner(10, rows),
     (10**2, 10**3, 10**4, 10**5, 10**6, 10**7), (10**2, 10**3)),
    ("n = 1000, tall, corner to corner", lambda rows: corner(1000, rows),
     (10**3, 3000, 10**4, 3 * 10**4, 10**5), (10**3,)),
    ("n = 2x10^9, corner to corner", lambda rows: corner(2 * 10**9, rows),
     (30, 100, 300, 1000, 10**4, 3 * 10**4, 10**5), (30, 100)),
    ("n = 2x10^9, far from the walls", far_from_walls,
     (100, 1000, 10**4, 3 * 10**4), (100, 300)),
)


def two_cpus():
    """The first two CPUs this process may run on, or None where it may run
    on fewer."""
    cpus = sorted(os.sched_getaffinity(0))
    return set(cpus[:2]) if len(cpus) >= 2 else None


def is_ours(name):
    """brickpaths itself, on all its CPUs or on two."""
    return name.startswith("brickpaths")


def peers(build):
    """(name, command, families it can count, its limit in seconds, the CPUs
    it may run on or None for all). The second brickpaths is the same
    program held to two CPUs (as taskset would, without a process between),
    so that it counts as it would on a machine of two cores: its threads are
    those two CPUs'."""
    program = os.path.join(build, "brickpaths")
    pair = two_cpus()
    on_two = (("brickpaths on 2 CPUs", [program], None, 240, pair),) if pair else ()
    return (
        ("brickpaths", [program], None, 120, None),
    ) + on_two + (
        ("plain mpz_class row DP", [os.path.join(build, "bench", "plain_row_dp")],
         ("square", "n = 10", "n = 1000"), 240, None),
        ("memoized Python", [sys.executable, os.path.join(HERE, "memoized.py")],
         ("square", "n = 10"), 60, None),
        ("plain recursion (32-bit)", [os.path.join(build, "bench", "plain_recursion_program")],
         ("square",), 5, None),
    )


def three_gib_of_memory():
    """A peer that would hold more (the memoized script keeps every cell)
    fails instead of crowding the machine."""
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))


def measure(command, stdin_bytes, limit, capped, cpus=None):
    """(seconds, stdout) of the fastest of up to three runs (one when a run
    takes over half a second), or None past `limit` seconds or on failure.
    `capped`: under 3 GiB of address space; `cpus`: on those CPUs only (this
    process takes them while the command runs, so that the command starts as
    any other does, with nothing run before it)."""
    if cpus:
        own = os.sched_getaffinity(0)
        os.sched_setaffinity(0, cpus)
        try:
            return measure(command, stdin_bytes, limit, capped)
        finally:
            os.sched_setaffinity(0, own)
    best, out = None, b""
    for _ in range(3):
        start = time.perf_counter()
        try:
            done = subprocess.run(command, input=stdin_bytes, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=limit,
                                  preexec_fn=three_gib_of_memory if capped else None)
        except subprocess.TimeoutExpired:
            return None
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            return None
        best, out = (seconds, done.stdout) if best is None else (min(best, seconds), out)
        if seconds > 0.5:
            break
    return best, out


def series(build, smoke):
    """[(series name, [(cells, seconds, digits)])] in FAMILIES order."""
    found = []
    for family, query, sizes, smoke_sizes in FAMILIES:
        ours = {}
        for name, command, families, limit, cpus in peers(build):
            if families is not None and not any(family.startswith(f) for f in families):
                continue
            points = []
            last = None  # (size, seconds)
            for size in smoke_sizes if smoke else sizes:
                # Past its start-up (half a second covers Python's), a peer's
                # time grows about as the cube of the size (more rows, each
                # longer or with longer counts): a size likely to pass its
                # limit is not started. brickpaths runs every size.
                if (not is_ours(name) and last and last[1] > 0.5
                        and last[1] * (size / last[0]) ** 3 > limit):
                    break
                n, text = query(size)
                rows = int(text.split()[5]) - int(text.split()[3]) + 1
                result = measure(command, (text + PAD).encode(), limit, not is_ours(name), cpus)
                if result is None:
                    break
                seconds, out = result
                if name == "brickpaths":
                    ours[size] = out
                elif ours.get(size) != out:
                    break  # a wrong count (the recursion's 32 bits wrap)
                points.append((n * rows, seconds, len(out) - 19))
                last = (size, seconds)
                print(f"  {seconds:9.3f} s  {name}: {family}, size {size}", file=sys.stderr)
            if points:
                found.append((f"{name}: {family}", points))
    return found


def write_data(path, found):
    """One block per series, its name on the block's first line."""
    with open(path, "w") as f:
        f.write("# Whole-program seconds against n x rows, written by bench/run_bench.py.\n")
        f.write("# Columns: cells, seconds, digits of the count, then the program's and\n"
                "# the family's numbers (1, 2, ...): the family picks the colour, the\n"
                "# program the point and the dashes.\n")
        programs, families = {}, {}
        for index, (name, points) in enumerate(found):
            program, family = name.split(": ", 1)
            program_number = programs.setdefault(program, len(programs) + 1)
            family_number = families.setdefault(family, len(families) + 1)
            # Two blank lines part the blocks; one more after the last would
            # count as an empty block.
            f.write("\n\n" if index else "")
            f.write(f'"{name}"\tseconds\tdigits\tprogram\tfamily\n')
            for cells, seconds, digits in points:
                f.write(f"{cells}\t{seconds:.6g}\t{digits}\t{program_number}\t{family_number}\n")


def draw(data_path, svg_path, threads):
    """Runs bench/times.gp; returns an error text, or None. `threads`: those
    brickpaths counts on here, for the title."""
    try:
        subprocess.run(["gnuplot", "-e", f"data='{data_path}'; out='{svg_path}'; threads={threads}",
                        os.path.join(HERE, "times.gp")], check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        return str(error)
    return None


def peer_ratios(found):
    """(peer, family, ratio, cells) at the largest size both counted: each
    other program's time over brickpaths' on all its CPUs."""
    ratios = []
    for name, points in found:
        peer, family = name.split(": ", 1)
        if peer == "brickpaths":
            continue
        ours = dict((cells, seconds) for cells, seconds, _ in
                    next(p for s, p in found if s == "brickpaths: " + family))
        common = [(cells, seconds) for cells, seconds, _ in points if cells in ours]
        if common:
            cells, seconds = common[-1]
            ratios.append((peer, family, seconds / ours[cells], cells))
    return ratios
