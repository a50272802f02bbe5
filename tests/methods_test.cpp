// Each way of counting against the plain recursion, on the small boards where
// it applies (the planner would take the sweep there, so the methods are
// called directly).
#include <gtest/gtest.h>

#include "far_from_walls.hpp"
#include "whole_rows.hpp"
#include "long_rows.hpp"
#include "method_checks.hpp"

namespace brickpaths {
namespace {

using testing::MethodCheck;

TEST(Methods, PolynomialMiddleEqualsThePlainRecursion) {
    MethodCheck checks;
    for (std::int32_t n = 6; n <= 12; ++n) {
        for (std::int32_t b = -2; b <= 2; ++b) {
            for (std::int32_t d = b; d <= b + 3; ++d) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t c = 0; c <= n + 1; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_recursion(p, count_long_rows(p, a, b, {}, 0));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 300);
}

TEST(Methods, WholeRowRecurrenceEqualsThePlainRecursion) {
    MethodCheck checks;
    for (std::int32_t n = 2; n <= 3; ++n) {
        for (std::int32_t b = -1; b <= 2; ++b) {
            for (std::int32_t d = b + 10; d <= b + (n == 2 ? 24 : 15); ++d) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t c = 1; c <= n; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_recursion(p, count_whole_rows(p, a, b, 0));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 200);
}


// Away from both walls, on every small board where that holds (rows above,
// on and below 0 included).
TEST(Methods, ClosedFormEqualsThePlainRecursion) {
    MethodCheck checks;
    for (std::int32_t n = 1; n <= 11; ++n) {
        for (std::int32_t b = -5; b <= 5; ++b) {
            for (std::int32_t d = b; d <= b + 5; ++d) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t c = -1; c <= n + 2; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_recursion(p, count_far_from_walls(p, a, b));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 1000);
}

// And with counts of thousands of digits, against the sweep.
TEST(Methods, ClosedFormEqualsTheSweepOnLargeBoards) {
    const BoardParameters boards[] = {
        {100000, 0, 60000, 1, 61000, 1001},
        {2000000000, 0, 1000000, -7, 1000200, 300},
        {5000, 0, 300, 2, 2600, 400},
    };
    testing::expect_sweep_counts(boards, count_far_from_walls);
}

}  // namespace
}  // namespace brickpaths
