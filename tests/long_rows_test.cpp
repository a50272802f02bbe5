#include "long_rows.hpp"

#include <gtest/gtest.h>

#include "path_count.hpp"

namespace brickpaths::detail {
namespace {

// The polynomial middle against the sweep, on rows long enough for it, from
// starts at and away from the left wall, above, on and below row 0, to
// targets at, near and away from the right wall, in odd and even rows.
TEST(LongRows, PolynomialMiddleEqualsTheSweep) {
    int compared = 0;
    int mismatches = 0;
    for (const std::int32_t n : {300, 301, 1000}) {
        for (const std::int32_t b : {-5, -2, -1, 0, 1, 2, 5}) {
            for (const std::int32_t a : {1, 2, 7, 40}) {
                for (std::int32_t d = b; d <= b + 60; d += 3) {
                    for (const std::int32_t c : {n, n - 1, n - 2, n - 30, n / 2}) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        const auto got = count_across_long_rows(p, a, b, 8);
                        if (!got) continue;
                        ++compared;
                        const mpz_class expected = f(p, a, b, BandShape{});
                        if (*got != expected && ++mismatches <= 10) {
                            ADD_FAILURE() << "n=" << n << " start (" << a << ", " << b
                                          << ") target (" << c << ", " << d << "): polynomial "
                                          << *got << ", sweep " << expected;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(compared, 500);
}

// Counts of thousands of digits, both ways.
TEST(LongRows, PolynomialMiddleEqualsTheSweepOnLargeBoards) {
    const BoardParameters boards[] = {
        {20000, 0, 1, 1, 19999, 200},
        {9000, 0, 17, 2, 4000, 151},
        {5001, 0, 1, 3, 5001, 402},
    };
    for (const BoardParameters& p : boards) {
        const auto got = count_across_long_rows(p, p.a, p.b, 16);
        ASSERT_TRUE(got) << "n=" << p.n << " to row " << p.d;
        EXPECT_EQ(*got, f(p, p.a, p.b, BandShape{})) << "n=" << p.n << " to row " << p.d;
    }
}

}  // namespace
}  // namespace brickpaths::detail
