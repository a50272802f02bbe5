// Narrow boards with very many rows: the count through the long middle of
// the board, where every row is whole, by a linear recurrence instead of a
// sweep.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"
#include "methods/whole_rows/characteristic_polynomial.hpp"

namespace brickpaths {

// The widest board count_whole_rows counts: within what
// characteristic_polynomial takes, and the two-row transfer's entries stay
// below 2^16.
inline constexpr std::int64_t whole_rows_widest = 16000;
static_assert(whole_rows_widest <= most_polynomial_size);

// Whether count_whole_rows serves this query: 2 <= n <= whole_rows_widest, the start on
// the board above the target row, and between them a middle of whole rows (an
// odd row >= 1 reached in full from the start within 4n + 8 rows, down to the
// last odd row above the target from which the whole row reaches it).
// @param p, x, r  any 32-bit values.
// Time: O(n) steps of the corridor. Memory: O(1).
// Status: its refusals are those of count_whole_rows, which calls it; each
//         acceptance checked by the counts equal to the sweep's
//         (DeepBoard.RecurrenceEqualsTheSweepAcrossWidths).
bool whole_rows_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Estimated seconds for count_whole_rows on this machine, given the planner's
// estimate of the answer's bits: the characteristic polynomial, the squarings
// of x^k and their reductions, fitted to measured runs (see bench/RESULTS.md).
// @param answer_bits  >= 0; threads >= 1, those the polynomial may share.
//        Meaningful where whole_rows_applies holds.
// Time: O(1).
// Status: 0.74 to 1.11 of the measured time for n from 10 to 1600 at 10^5
//         and 10^6 rows, given the planner's 2 bits a row (bench/RESULTS.md);
//         3 to 4 times high at n = 2, whose counts grow by 0.8 bits a row.
double whole_rows_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                          double answer_bits, unsigned threads);

// The count from (x, r) to the target (as count_sweep) when
// whole_rows_applies(p, x, r) holds and the middle spans at least
// `min_middle_rows` rows (0 to ask nothing more); nullopt otherwise. The
// characteristic polynomial runs on at most `threads` threads (0:
// available_threads()), the rest on this one.
// Time:   the characteristic polynomial of the n x n two-row transfer (see
//         characteristic_polynomial.hpp), then log2(rows) squarings of a
//         polynomial of n coefficients that grow to the answer's size (see
//         polynomial_power.hpp); the rows at the ends by O(n) rows of
//         additions.
// Memory: about 70 bytes per limb of the packed square (n times the answer's
//         limbs) while the reduction is term by term, 110 to 150 by the
//         series (n of about 250 and more); 2 n^2 bytes per core for the
//         polynomial.
// Status: equal to the sweep on every start and target of boards with n in
//         [2, 9], on every n in [10, 64] and boards up to n = 300, to the
//         plain recursion on small boards, and to the closed form
//         2 * 3^(k-1) at n = 2 with 10^7 rows (DeepBoard.*,
//         Methods.WholeRowRecurrenceEqualsThePlainRecursion).
std::optional<mpz_class> count_whole_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                          std::int64_t min_middle_rows,
                                          const Progress& progress = {}, unsigned threads = 0);

// What count_whole_rows takes where it applies: whole_rows_seconds; the
// characteristic polynomial modulo word primes, then log R squarings of a
// polynomial whose n coefficients grow to the count's size: 66 to 111 bytes
// for each limb of the n coefficients as measured, or before them the
// polynomial's triangle of 2n^2 bytes for each thread.
// Time: O(1). Memory: none.
// Status: against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost whole_rows_cost(const Shape& shape);

namespace detail {

// The map from the counts of a whole odd row r >= 1 (n cells) to those of
// row r + 2, through the even row between (n - 1 cells).
// @param n  in [1, whole_rows_widest]. Time and memory: O(n^2).
UnitHessenberg two_row_transfer(std::int64_t n);

}  // namespace detail

}  // namespace brickpaths
