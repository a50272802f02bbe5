// The closed form of wide boards against the plain recursion and the sweep.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "methods/far_from_walls/far_from_walls.hpp"
#include "methods/long_rows/long_rows.hpp"
#include "methods/method_checks.hpp"
#include "methods/wide_board/wide_board.hpp"

namespace brickpaths {
namespace {

using testing::MethodCheck;

std::optional<mpz_class> wide_board_or_nothing(const BoardParameters& p, std::int32_t x,
                                               std::int32_t r) {
    if (!wide_board_applies(p, x, r)) return std::nullopt;
    return count_wide_board(p, x, r, Progress{});
}

bool does_not_apply(const BoardParameters& p) { return !wide_board_applies(p, p.a, p.b); }

// Every small board where it applies, off-board starts and targets and starts
// above row 1 included.
TEST(WideBoard, EqualsThePlainRecursion) {
    MethodCheck checks(does_not_apply);
    for (std::int32_t n = 1; n <= 7; ++n) {
        for (std::int32_t b = -4; b <= 3; ++b) {
            for (std::int32_t d = b; d <= b + std::min(2 * n - 1, 7); ++d) {
                for (std::int32_t a = 0; a <= n + 1; ++a) {
                    for (std::int32_t c = 0; c <= n + 1; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_recursion(p, wide_board_or_nothing(p, a, b));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 10000);
}

// The columns at and next to both walls of row `row`, and one in between.
std::vector<std::int32_t> columns_to_try(std::int32_t n, std::int32_t row) {
    const auto length = static_cast<std::int32_t>(row_length(n, row));
    std::vector<std::int32_t> columns{1, 2, length / 2, length - 1, length};
    std::erase_if(columns, [length](std::int32_t x) { return x < 1 || x > length; });
    return columns;
}

// Starts and targets at and next to both walls, both row parities, widths
// from just over half the rows to far more than the rows.
TEST(WideBoard, EqualsTheSweepNearTheWalls) {
    MethodCheck checks;
    for (const std::int32_t rows : {0, 1, 2, 3, 8, 21, 60}) {
        for (std::int32_t n = rows / 2 + 1; n <= 3 * rows + 50; n += (n < rows + 4 ? 1 : 7)) {
            for (const std::int32_t b : {1, 2, 5}) {
                const std::int32_t d = b + rows;
                for (const std::int32_t a : columns_to_try(n, b)) {
                    for (const std::int32_t c : columns_to_try(n, d)) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_sweep(p, wide_board_or_nothing(p, a, b));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 5000);
}

// Rows of up to 2^31 - 1 cells: every position is past 32 bits once doubled.
TEST(WideBoard, EqualsTheSweepOnTheLongestRows) {
    constexpr std::int32_t longest = std::numeric_limits<std::int32_t>::max();
    MethodCheck checks;
    for (const std::int32_t n : {longest, longest - 1, 1 << 30}) {
        for (const std::int32_t rows : {0, 1, 7, 30}) {
            for (const std::int32_t b : {1, 2, longest - 40}) {
                const std::int32_t d = b + rows;
                const std::int64_t end = row_length(n, d);
                // From 20 columns before the row's end to one past it, where
                // that is a 32-bit value.
                std::vector<std::int32_t> near_end;
                for (const std::int64_t x : {end - 20, end - 2, end - 1, end, end + 1}) {
                    if (x <= longest) near_end.push_back(static_cast<std::int32_t>(x));
                }
                // Starts and targets near the same wall: the sweep's corridor
                // between them stays short.
                for (const std::int32_t a : {1, 2, 3}) {
                    for (const std::int32_t c : {0, 1, 2, 9, 40}) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_sweep(p, wide_board_or_nothing(p, a, b));
                    }
                }
                for (const std::int32_t a : near_end) {
                    for (const std::int32_t c : near_end) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_sweep(p, wide_board_or_nothing(p, a, b));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 200);
}

// Starts above row 1, in odd and even rows, counted through row 1.
TEST(WideBoard, EqualsTheSweepFromAboveRowOne) {
    MethodCheck checks(does_not_apply);
    for (const std::int32_t b : {-6, -3, -1, 0}) {
        for (const std::int32_t rows : {1, 2, 7, 30, 61}) {
            for (const std::int32_t n : {rows / 2 + 1, rows + 3, 200}) {
                const std::int32_t d = b + rows;
                for (const std::int32_t a : columns_to_try(n, b)) {
                    for (std::int32_t c = 1; c <= n; c += (c < 4 || c > n - 3 ? 1 : 9)) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        checks.against_sweep(p, wide_board_or_nothing(p, a, b));
                    }
                }
            }
        }
    }
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 1000);
}

// Applies from 2n = R + 1 on, where a path touches both walls; not at 2n = R,
// where a path can cross from one wall to the other and back.
TEST(WideBoard, AppliesExactlyWhileTwiceTheRowLengthExceedsTheRows) {
    for (const std::int32_t rows : {1, 2, 9, 10}) {
        const std::int32_t n = rows / 2 + 1;
        const BoardParameters edge{n, 0, 1, 1, 1, 1 + rows};
        EXPECT_EQ(wide_board_applies(edge, 1, 1), 2 * n > rows);
        const BoardParameters beyond{rows / 2, 0, 1, 1, 1, 1 + rows};
        EXPECT_FALSE(wide_board_applies(beyond, 1, 1)) << rows;
    }
    EXPECT_TRUE(wide_board_applies({5, 0, 1, 1, 1, 10}, 1, 1));
    EXPECT_FALSE(wide_board_applies({5, 0, 1, 1, 1, 11}, 1, 1));
    EXPECT_FALSE(wide_board_applies({5, 0, 1, 0, 1, 0}, 1, 0));
    // From row 0 the entries into row 1 run from the start's column to the
    // target's plus half its row: 64 of them, then 65.
    EXPECT_TRUE(wide_board_applies({1000, 0, 10, 0, 52, 42}, 10, 0));
    EXPECT_FALSE(wide_board_applies({1000, 0, 10, 0, 53, 42}, 10, 0));
    EXPECT_FALSE(wide_board_applies({5, 0, 1, 3, 1, 2}, 1, 3));
    EXPECT_EQ(count_wide_board({5, 0, 0, 1, 3, 4}, 0, 1, Progress{}), 0);
    EXPECT_EQ(count_wide_board({5, 0, 1, 2, 5, 4}, 1, 2, Progress{}), 0);
}

// Where it does not apply it counts nothing: too many rows for the width,
// too many entries into row 1, a start below the target.
TEST(WideBoard, RefusesBoardsWhereItDoesNotApply) {
    for (const BoardParameters& p :
         {BoardParameters{5, 0, 1, 1, 1, 11}, BoardParameters{1000, 0, 10, 0, 53, 42},
          BoardParameters{5, 0, 1, 3, 1, 2}}) {
        EXPECT_THROW(count_wide_board(p, p.a, p.b, Progress{}), std::invalid_argument)
            << p.n << " " << p.d;
    }
}

// Progress from threads and from above row 1 reaches 1 at the end and never
// leaves [0, 1]; a cancelled count stops early.
TEST(WideBoard, ReportsProgressAndStopsWhenCancelled) {
    for (const BoardParameters& p :
         {BoardParameters{2100, 0, 1, 1, 2099, 4101}, BoardParameters{1000, 0, 10, -3, 30, 40}}) {
        std::vector<double> heard;
        const Progress progress([&heard](double fraction) { heard.push_back(fraction); });
        EXPECT_EQ(count_wide_board(p, p.a, p.b, progress, 4), count_sweep(p, p.a, p.b));
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), 1.0);
        for (const double fraction : heard) EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
    }
    Progress cancelled;
    cancelled.cancel();
    count_wide_board({2000000000, 0, 1, 1, 2000000000, 100001}, 1, 1, cancelled, 4);
}

// Counts of thousands of digits: corner to corner of a board as wide as its
// rows against the sweep, and rows far longer than the rows to go against
// the polynomial middle and the binomial sum.
TEST(WideBoard, LargeCountsAgreeWithOtherMethods) {
    const BoardParameters square[] = {
        {2000, 0, 1, 1, 1999, 2001},
        {1001, 0, 1000, 2, 1000, 2001},
        {1500, 0, 3, 1, 1498, 2001},
    };
    testing::expect_sweep_counts(square, wide_board_or_nothing);

    for (const BoardParameters& p :
         {BoardParameters{20000, 0, 1, 1, 19999, 201}, BoardParameters{9000, 0, 2, 2, 9000, 301}}) {
        const std::optional<mpz_class> by_middle = count_long_rows(p, p.a, p.b);
        ASSERT_TRUE(by_middle);
        EXPECT_EQ(count_wide_board(p, p.a, p.b, Progress{}), *by_middle);
    }

    const BoardParameters far{2000000000, 0, 1000000, 3, 1000700, 1503};
    const std::optional<mpz_class> by_sum = count_far_from_walls(far, far.a, far.b);
    ASSERT_TRUE(by_sum);
    EXPECT_EQ(count_wide_board(far, far.a, far.b, Progress{}), *by_sum);
}

// Sums long enough for their subtrees to be shared out: the same count on
// every number of threads, and the sweep's. Corner to corner (three sums
// through the walls) and from the middle of a row to a wall.
TEST(WideBoard, CountsTheSameOnEveryNumberOfThreads) {
    for (const BoardParameters& p :
         {BoardParameters{2051, 0, 1, 1, 2050, 4101}, BoardParameters{4000, 0, 1000, 2, 1, 4802}}) {
        const mpz_class expected = count_sweep(p, p.a, p.b);
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            EXPECT_EQ(count_wide_board(p, p.a, p.b, Progress{}, threads), expected)
                << p.n << " " << p.a << " " << p.b << " " << p.c << " " << p.d << " on " << threads;
        }
    }
}

}  // namespace
}  // namespace brickpaths
