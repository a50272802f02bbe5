// Boards whose walls no path to the target can touch: a closed form.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "board/board.hpp"
#include "methods/method_cost.hpp"

namespace brickpaths {

// Whether no path from (x, r) to the target comes near either wall.
bool far_from_walls_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// The count from (x, r) to the target (as count_sweep) when no path from
// (x, r) to the target comes near either wall, nullopt otherwise. A path over R = d - r rows that
// goes down-right j times makes h_j = c - x + offset_prefix(d) - offset_prefix(r) - j moves right,
// spread over its R + 1 rows in C(h_j + R, R) ways, so the count is
// sum over j of C(R, j) C(h_j + R, R). Time: O(R) multiplications of numbers
// of the answer's size.
std::optional<mpz_class> count_far_from_walls(const BoardParameters& p, std::int32_t x,
                                              std::int32_t r);

// What count_far_from_walls takes where it applies: R + 1 products of
// numbers of the count's size.
// Time: O(1). Memory: none.
// Status: against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost far_from_walls_cost(const Shape& shape);

}  // namespace brickpaths
