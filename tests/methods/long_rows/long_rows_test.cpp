#include "methods/long_rows/long_rows.hpp"

#include <gtest/gtest.h>

#include "methods/method_checks.hpp"
#include "methods/sweep/sweep.hpp"

namespace brickpaths {
namespace {

// The polynomial middle against the sweep, on rows long enough for it, from
// starts at and away from the left wall, above, on and below row 0, to
// targets at, near and away from the right wall, in odd and even rows. Rows
// -1 and -2 matter most: there the stretch near the right wall runs into
// row 0, one cell shorter than the rows above it.
TEST(LongRows, PolynomialMiddleEqualsTheSweep) {
    testing::MethodCheck checks(
        [](const BoardParameters& p) { return testing::long_rows_may_decline(p, 8); });
    for (const std::int32_t n : {300, 301, 1000}) {
        for (const std::int32_t b : {-5, -2, -1, 0, 1, 2, 5}) {
            for (const std::int32_t a : {1, 2, 7, 40, n / 3}) {
                for (std::int32_t d = b; d <= b + 60; d += 3) {
                    for (const std::int32_t c : {n, n - 1, n - 2, n - 30, n / 2}) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_sweep(p, count_long_rows(p, a, b, {}, 8));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 500);
}

// Counts of thousands of digits, both ways.
TEST(LongRows, PolynomialMiddleEqualsTheSweepOnLargeBoards) {
    const BoardParameters boards[] = {
        {20000, 0, 1, 1, 19999, 200},
        {9000, 0, 17, 2, 4000, 151},
        {5001, 0, 1, 3, 5001, 402},
    };
    testing::expect_sweep_counts(boards, [](const BoardParameters& p, std::int32_t x,
                                            std::int32_t r) { return count_long_rows(p, x, r); });
}

}  // namespace
}  // namespace brickpaths
