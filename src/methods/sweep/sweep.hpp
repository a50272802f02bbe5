// The sweep: the count row by row over the corridor, the method that serves
// every query and the reference the others are checked against.
#pragma once

#include <cstdint>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"
#include "methods/sweep/limb_sweep.hpp"

namespace brickpaths {

// The number of move sequences from cell (x, r) to the target (p.c, p.d) on
// the board of p.n, where a move goes one cell right, or one row down to the
// lower-left or lower-right neighbour, a sequence stops at the target, and
// cells outside their row or below the target row end it with no count.
// Exact at any size; no recursion.
// @param p      any 32-bit values; p.m, p.a and p.b are not read.
// @param x, r   any 32-bit values.
// @param shape  how the multi-limb rows are cut into bands (tests and
//               benchmarks vary it; the default is the measured best).
// Time:   O(corridor cells x limbs of the count): 64-bit words while the
//         counts fit, then 128-bit, then one fused add per cell-limb.
// Memory: two corridor rows of counts and ring buffers of 768 KiB.
// Status: equal to the plain recursion on every pair of cells of every board
//         with n in [-1, 6] and rows in [-5, 6]; large counts, and every
//         change of width and band shape, checked against an independent
//         count from the target backwards; fuzzed
//         (PathCount.EqualsPlainRecursionOnEverySmallBoard,
//         PathCount.EveryWidthAndBandShapeAgreesWithBackwardTabulation).
mpz_class count_sweep(const BoardParameters& p, std::int32_t x, std::int32_t r,
                      const Progress& progress = {}, const BandShape& shape = {});

// What count_sweep takes for `shape`: a cell-limb at this machine's speed
// for rows of the corridor's width, for half the count's limbs on average;
// its peak is about 3.45 rows of the corridor at the count's width, each
// cell padded by two blocks of 8 limbs. It applies everywhere.
// Time: O(1). Memory: none.
// Status: against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost sweep_cost(const Shape& shape);

}  // namespace brickpaths
