#!/usr/bin/env python3
"""The path count as a user would script it: the recursion, memoized, with
Python's exact integers. Reads the 20 queries from standard input and writes
the counts back to back, like brickpaths."""
import functools
import sys
import threading


def count(n, a, b, c, d):
    @functools.lru_cache(maxsize=None)
    def f(x, r):
        if x <= 0:
            return 0
        if x > n - fmod(r + 1, 2):
            return 0
        if r > d:
            return 0
        if x == c and r == d:
            return 1
        s = fmod(r, 2)
        return f(x - s, r + 1) + f(x - s + 1, r + 1) + f(x + 1, r)

    return f(a, b)


def fmod(x, y):
    """The remainder that keeps the dividend's sign, as C's % does."""
    return x % y if x >= 0 else -(-x % y)


def main():
    numbers = [int(t) for t in sys.stdin.read().split()]
    out = []
    for q in range(20):
        n, _m, a, b, c, d = numbers[6 * q:6 * q + 6]
        out.append(str(count(n, a, b, c, d)))
    sys.stdout.write("".join(out))


def main_or_fail(failed):
    try:
        main()
    except BaseException as error:  # the thread's failure is the program's
        print(f"memoized.py: {error!r}", file=sys.stderr)
        failed.append(error)


if __name__ == "__main__":
    # A path is as deep as it is long: give the recursion room.
    sys.setrecursionlimit(1_000_000)
    threading.stack_size(1 << 30)
    # Counts of more than 4300 digits are printed whole.
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)
    failures = []
    worker = threading.Thread(target=main_or_fail, args=(failures,))
    worker.start()
    worker.join()
    sys.exit(1 if failures else 0)
