#include "methods/whole_rows/whole_rows.hpp"

#include <gtest/gtest.h>

#include "methods/method_checks.hpp"
#include "methods/sweep/sweep.hpp"

namespace brickpaths {
namespace {

// The recurrence through whole rows against the sweep, which shares none of
// its arithmetic, on every narrow board, from starts above, on and below row
// 0 to every target far enough down to leave a middle of whole rows.
TEST(DeepBoard, RecurrenceEqualsTheSweep) {
    testing::MethodCheck checks;
    for (std::int32_t n = 2; n <= 9; ++n) {
        for (const std::int32_t start_row : {-3, 0, 1, 2}) {
            for (std::int32_t a = 1; a <= n + 1; ++a) {
                for (std::int32_t d = start_row + 4 * n + 12; d <= start_row + 4 * n + 40; d += 3) {
                    for (std::int32_t c = 1; c <= n; ++c) {
                        const BoardParameters p{n, 0, a, start_row, c, d};
                        checks.against_sweep(p, count_whole_rows(p, a, start_row, 0));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 5000);
}

// Every width from 10 to 64, from starts above, on and below row 0 and to
// targets on odd and even rows, with middles from a few rows to dozens.
TEST(DeepBoard, RecurrenceEqualsTheSweepAcrossWidths) {
    testing::MethodCheck checks;
    for (std::int32_t n = 10; n <= 64; ++n) {
        const std::int32_t start_row = n % 3 - 1;
        for (const std::int32_t a : {1, n / 2, n}) {
            for (const std::int32_t extra : {0, 1, 2 * n, 2 * n + 7}) {
                const std::int32_t d = start_row + 4 * n + 10 + extra;
                for (const std::int32_t c : {1, n - 1 - d % 2}) {
                    const BoardParameters p{n, 0, a, start_row, c, d};
                    checks.against_sweep(p, count_whole_rows(p, a, start_row, 0));
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 1000);
}

// Wider and deeper: counts of thousands of digits, both ways; n = 300
// reduces its squarings by the power series.
TEST(DeepBoard, RecurrenceEqualsTheSweepOnLargeBoards) {
    const BoardParameters boards[] = {
        {10, 0, 3, 1, 7, 3000},      {25, 0, 1, -2, 25, 6001},  {40, 0, 39, 2, 1, 12000},
        {41, 0, 1, 1, 40, 8000},     {67, 0, 30, -1, 12, 5001}, {100, 0, 1, 1, 99, 6000},
        {300, 0, 150, 0, 299, 2500},
    };
    testing::expect_sweep_counts(boards,
                                 [](const BoardParameters& p, std::int32_t x, std::int32_t r) {
                                     return count_whole_rows(p, x, r, 0);
                                 });
}

// With n = 2 the count to column 1 of row 2k is 2 * 3^(k - 1) (see the
// closed-form test of the sweep); here k = 5 * 10^6, far past any sweep.
TEST(DeepBoard, TenMillionRowsMatchTheClosedForm) {
    const std::int32_t k = 5'000'000;
    mpz_class expected;
    mpz_ui_pow_ui(expected.get_mpz_t(), 3, k - 1);
    expected *= 2;
    EXPECT_EQ(count_whole_rows({2, 0, 1, 1, 1, 2 * k}, 1, 1, 0), expected);
}

}  // namespace
}  // namespace brickpaths
