// The path count: how many move sequences lead from one cell of the brick
// board to the target cell.
#pragma once

#include <cstdint>

#include <gmpxx.h>

#include "limb_sweep.hpp"

namespace brickpaths {

// The six integers of one query, in input order. n is the length of the long
// (odd) rows; (a, b) is the start cell and (c, d) the target cell, each as
// column then row; m is read and used by nothing.
struct BoardParameters {
    std::int32_t n = 0;
    std::int32_t m = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::int32_t d = 0;
};

// f(p, x, r): the number of move sequences from cell (x, r) to the target
// (p.c, p.d) on the board of p.n, where a move goes one cell right, or one row
// down to the lower-left or lower-right neighbour, a sequence stops at the
// target, and cells outside their row or below the target row end it with
// no count. Exact at any size.
// @param p     any 32-bit values; p.m, p.a and p.b are not read.
// @param x, r  any 32-bit values.
// Counts by the cheapest of four methods for the board's shape (see
// count_plan.hpp); no recursion in any. Where no path comes near a wall, a
// closed form: O(rows) multiplications.
// Time:   the sweep, O(corridor cells x limbs of the count): 64-bit words
//         while the counts fit, then 128-bit, then one fused add per cell.
//         Rows far longer than the rows to go: O(rows^2) multiplications of
//         the count's size. Boards of at most 40 columns with thousands of
//         rows: O(n^4) plus O(log rows) multiplications of n times its size.
// Memory: two corridor rows of counts and ring buffers of 768 KiB, or
//         O(rows) or O(n) numbers of the count's size.
// Status: equal to the plain recursion on every pair of cells of every board
//         with n in [-1, 6] and rows in [-5, 6]; the sweep's large counts,
//         and every change of width and band shape, checked against an
//         independent count from the target backwards; the other methods
//         against the sweep on thousands of boards and against the plain
//         recursion on small ones; the whole against those by fuzzing.
mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r);

// f always by the sweep, with the bands of the multi-limb rows cut to `shape`
// (for tests and benchmarks; f uses the default shape).
mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r,
            const detail::BandShape& shape);

}  // namespace brickpaths
