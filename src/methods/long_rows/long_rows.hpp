// Long rows, few rows: the counts of a row as plain values near its ends and
// a polynomial in the column between them.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"

namespace brickpaths {

// The long rows' widths, for R rows to go and a gap of `min_gap` columns:
// count_long_rows declines a start row's corridor narrower than
// long_rows_declines_below and counts every one wider than
// long_rows_counts_above (in between, from above row 0, it may decline).
constexpr std::int64_t long_rows_declines_below(std::int64_t rows, std::int64_t min_gap) {
    return 2 * rows + min_gap;
}
constexpr std::int64_t long_rows_counts_above(std::int64_t rows, std::int64_t min_gap) {
    return 3 * rows + min_gap + 1;
}

// Where the planner weighs the long rows: at most cut_offs::long_rows_most_rows
// rows to go, and a start row whose corridor is wider than
// cut_offs::long_rows_width_a_row times that plus
// cut_offs::long_rows_width_beyond (machine/cut_offs.hpp says why).
bool long_rows_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// The count from (x, r) to the target (as count_sweep) where the start row's
// corridor is wider than long_rows_counts_above; nullopt where it is
// narrower than long_rows_declines_below, and in between where the
// polynomial's stretch runs out (from above row 0, whose rows are shorter).
// long_rows_applies implies a count for the default gap; tests lower it to
// reach small boards.
// Time: O(rows^2) multiplications of numbers of the answer's size, whatever
// the rows' length. Memory: O(rows) numbers of the answer's size.
// Status: equal to the plain recursion on every small board, declining only
// where its corridor is no wider than the above
// (Methods.PolynomialMiddleEqualsThePlainRecursion), and to the sweep on
// thousands of larger ones, starts above row 0 included
// (LongRows.PolynomialMiddleEqualsTheSweep).
std::optional<mpz_class> count_long_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                         const Progress& progress = {}, std::int64_t min_gap = 16);

// What count_long_rows takes where it applies: O(R^2) products of the
// count's size; a row of them held at a time.
// Time: O(1). Memory: none.
// Status: against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost long_rows_cost(const Shape& shape);

}  // namespace brickpaths
