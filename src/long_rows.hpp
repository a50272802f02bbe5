// Long rows, few rows: the counts of a row as plain values near its ends and
// a polynomial in the column between them.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "board.hpp"
#include "progress.hpp"

namespace brickpaths {

// The count from (x, r) to the target (as count_sweep) where the start row's
// corridor is wider than twice the number of rows to the target plus
// `min_gap` columns (three times, for rows above 0); nullopt otherwise. Time: O(rows^2) multiplications of numbers of the
// answer's size, whatever the rows' length.
std::optional<mpz_class> count_long_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                         std::int64_t min_gap, const Progress& progress = {});

}  // namespace brickpaths
