// Boards wider than half their rows to go: a closed form by first passages.
//
// In a row k >= 1, column x sits at the half-cell position y = 2x - (k rem 2);
// a cell is on the board exactly when 1 <= y <= 2n - 1, a move right adds 2
// and a move down adds -1 or +1. Without walls a path over R rows from y0 to
// yT is a Delannoy path, g(yT - y0, R) = Delannoy((yT - y0 + R) / 2, R) of
// them. The walk leaves on the left only through y = 0 and, read backwards
// and mirrored, on the right only through y = 2n; with 2n > R no path can
// leave on the right and then on the left, so one subtraction for each wall
// and one addition for both are exact (see wide_board.cpp).
#pragma once

#include <cstdint>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"

namespace brickpaths {

// Whether count_wide_board serves f(p, x, r): r <= d and 2n > d - r (d = p.d),
// and the start lies in row 1 or below it; or it lies above row 1, the target
// below it, and a path can enter row 1 through at most 64 columns (each
// entry costs one count from row 1).
// @param p, x, r  any 32-bit values.
// Time: O(1). Memory: O(1).
// Status: the edges 2n = R + 1 (applies) and 2n = R (does not), and both
//         sides of 64 entry columns
//         (WideBoard.AppliesExactlyWhileTwiceTheRowLengthExceedsTheRows).
bool wide_board_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Estimated seconds (wall clock) of count_wide_board(p, x, r) on the machine
// of bench/RESULTS.md, given about log2 of the count (the planner's
// estimate), on `threads` threads. Meaningful where wide_board_applies(p, x, r).
// @param answer_bits  >= 0.
// Time: O(1). Memory: O(1).
// Status: fitted on one thread to bench/wide_board_bench's boards of 3,000
//         to 300,000 rows (within 0.90 to 1.11 of the time), and to the
//         speedups measured on 2, 4 and 15 threads (bench/RESULTS-wide.md);
//         read through the plans (Planner.SummariesNameMethodThreadsAndFigures).
double wide_board_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                          double answer_bits, unsigned threads = 1);

// The count from (x, r) to the target (p.c, p.d), equal to count_sweep(p, x,
// r), where wide_board_applies(p, x, r); 0 when the start or the target is
// off its row. From above row 1, the sweep's counts to row 0 times the
// closed form's from row 1, summed over the columns where a path enters row 1.
// @param p, x, r   where wide_board_applies(p, x, r) (std::invalid_argument
//                  elsewhere); p.m, p.a and p.b are not read.
// @param progress  hears the fraction done; a cancelled count returns early
//                  with no meaningful value.
// @param threads   at most this many (0 counts as 1).
// Time:   O(M(B) log R) for R = p.d - r rows, where B is about the count's
//         bits plus about 21 bits a row of each sum through a wall (what the
//         binary splitting's denominators leave once its subtrees of up to
//         256 terms are divided by their common factors) and M(B) the time
//         of a B-bit product; one tree of Delannoy pairs and up to three
//         sums, each in turn on all `threads`, about 5.5 times faster on 8
//         than on one.
//         From above row 1, K <= 64 entry columns: K + 1 sweeps over the
//         rows above and K counts from row 1.
// Memory: O(B): about 90 bytes a row and 45 a byte of the count on one
//         thread, times 1 + 0.75 log2(threads) on more (wide_board_cost).
// Status: equal to the sweep on thousands of boards (both walls, both row
//         parities, 2n from R + 1 up to 2^32 - 2, R = 0 and 1, starts above
//         row 1) and to the plain recursion on every small board where it
//         applies; large counts against the sweep, the polynomial middle and
//         the far-from-walls sum; the same count on 1, 2, 3 and 8 threads
//         (WideBoard.CountsTheSameOnEveryNumberOfThreads); fuzzed against
//         the fuzzer's reference (wide_board_test.cpp); refuses a board
//         where it does not apply (WideBoard.RefusesBoardsWhereItDoesNotApply).
mpz_class count_wide_board(const BoardParameters& p, std::int32_t x, std::int32_t r,
                           const Progress& progress, unsigned threads = 1);

// What count_wide_board takes where it applies: wide_board_seconds, and the
// largest of its splitting trees with the count's values beside it.
// Time: O(1). Memory: none.
// Status: against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost wide_board_cost(const Shape& shape);

}  // namespace brickpaths
