// Each way of counting against the plain recursion, on the small boards where
// it applies (the planner would take the sweep there, so the methods are
// called directly).
#include <gtest/gtest.h>

#include "deep_board.hpp"
#include "long_rows.hpp"
#include "plain_recursion.hpp"

namespace brickpaths::detail {
namespace {

using testing::plain_recursion_f;

TEST(Methods, PolynomialMiddleEqualsThePlainRecursion) {
    int compared = 0;
    int mismatches = 0;
    for (std::int32_t n = 6; n <= 12; ++n) {
        for (std::int32_t b = 1; b <= 2; ++b) {
            for (std::int32_t d = b; d <= b + 3; ++d) {
                for (std::int32_t a = 1; a <= n; ++a) {
                    for (std::int32_t c = 0; c <= n + 1; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        const auto got = count_across_long_rows(p, a, b, 0);
                        if (!got) continue;
                        ++compared;
                        const std::int32_t expected = plain_recursion_f(p, a, b);
                        if (*got != expected && ++mismatches <= 10) {
                            ADD_FAILURE() << "n=" << n << " (" << a << ", " << b << ") to (" << c
                                          << ", " << d << "): " << *got << ", recursion " << expected;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(compared, 300);
}

TEST(Methods, WholeRowRecurrenceEqualsThePlainRecursion) {
    int compared = 0;
    int mismatches = 0;
    for (std::int32_t n = 2; n <= 3; ++n) {
        for (std::int32_t b = -1; b <= 2; ++b) {
            for (std::int32_t d = b + 10; d <= b + (n == 2 ? 24 : 15); ++d) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t c = 1; c <= n; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        const auto got = count_through_whole_rows(p, a, b, 0, BandShape{});
                        if (!got) continue;
                        ++compared;
                        const std::int32_t expected = plain_recursion_f(p, a, b);
                        if (*got != expected && ++mismatches <= 10) {
                            ADD_FAILURE() << "n=" << n << " (" << a << ", " << b << ") to (" << c
                                          << ", " << d << "): " << *got << ", recursion " << expected;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(compared, 200);
}

}  // namespace
}  // namespace brickpaths::detail
