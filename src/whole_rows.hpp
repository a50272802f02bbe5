// Narrow boards with very many rows: the count through the long middle of
// the board, where every row is whole, by a linear recurrence instead of a
// sweep.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "board.hpp"
#include "limb_sweep.hpp"
#include "progress.hpp"

namespace brickpaths {

// Whether count_whole_rows serves the count from (x, r): a board of 2 to 40
// columns with more than 4n + 16 rows to go.
bool whole_rows_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// The count from (x, r) to the target (as count_sweep) when the rows between
// the start and the target hold a long run of whole odd and even rows (rows
// >= 1 reached in full from the start and reaching the target in full), of
// at least `min_middle_rows` rows; nullopt otherwise. Time: O(n^4) for the characteristic polynomial, then log(rows)
// squarings of a polynomial of degree n - 1 whose coefficients grow to the
// answer's size, each one GMP multiplication of n times that size.
// The counts at the ends of the middle are taken with count_sweep(..., shape).
std::optional<mpz_class> count_whole_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                          std::int64_t min_middle_rows,
                                          const Progress& progress = {},
                                          const BandShape& shape = {});

}  // namespace brickpaths
