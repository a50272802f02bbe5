#include "methods/sweep/sweep.hpp"
#include "planner/planner.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/backward_count.hpp"
#include "support/plain_recursion.hpp"

namespace brickpaths {
namespace {

using testing::backward_count;
using testing::plain_recursion_f;

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

std::string describe(const BoardParameters& p) {
    return "n=" + std::to_string(p.n) + " start (" + std::to_string(p.a) + ", " +
           std::to_string(p.b) + ") target (" + std::to_string(p.c) + ", " + std::to_string(p.d) +
           ")";
}

mpz_class count(const BoardParameters& p) { return f(p, p.a, p.b); }

// Every start and target on every small board, rows 0 and below included,
// with a margin of columns outside each row.
TEST(PathCount, EqualsPlainRecursionOnEverySmallBoard) {
    int mismatches = 0;
    for (std::int32_t n = -1; n <= 6; ++n) {
        for (std::int32_t b = -5; b <= 6; ++b) {
            for (std::int32_t d = -5; d <= 6; ++d) {
                for (std::int32_t a = -1; a <= n + 3; ++a) {
                    for (std::int32_t c = -1; c <= n + 3; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        const mpz_class expected = plain_recursion_f(p, a, b);
                        if (count(p) != expected && ++mismatches <= 10) {
                            ADD_FAILURE() << describe(p) << ": engine " << count(p)
                                          << ", recursion " << expected;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct HandChecked {
    BoardParameters p;
    std::int64_t expected;
    const char* why;
};

TEST(PathCount, HandCheckedCases) {
    const HandChecked cases[] = {
        {{3, 0, 1, 1, 1, 1}, 1, "the start is the target"},
        {{3, 0, 3, 1, 3, 1}, 1, "the last cell of a long row is on the board"},
        {{3, 0, 0, 1, 0, 1}, 0, "column 0 is off the board, even as start and target"},
        {{3, 0, 1, 1, 3, 1}, 1, "along one row only by moves right"},
        {{3, 0, 1, 1, 4, 1}, 0, "column 4 lies beyond a row of 3"},
        {{3, 0, 1, 1, 1, 2}, 2, "down-right, or right then down-left"},
        {{3, 0, 1, 1, 2, 2}, 4, "row 2 reached in three places, plus one move right"},
        {{3, 0, 1, 1, 3, 2}, 0, "row 2 is short: it holds 2 cells"},
        {{3, 0, 1, 1, 1, 3}, 2, "a short row sends its cell x to x and x + 1"},
        {{3, 0, 1, 1, 2, 3}, 8, "two rows down, every route counted"},
        {{3, 0, 2, 1, 2, 3}, 5, "a start inside the row"},
        {{3, 0, 1, 3, 1, 1}, 0, "the start row lies below the target row"},
        {{1, 0, 1, 1, 1, 3}, 0, "with n = 1 the short rows hold no cell"},
        {{2, 0, 1, 1, 1, 2}, 2, "the two cells of a long row both lead down to one cell"},
        {{3, 0, 1, 0, 2, 2}, 11, "row 0 is a short row"},
        {{5, 0, 1, 1, 3, 5}, 178, "four rows down a board of 5"},
        {{6, 0, 1, 1, 3, 6}, 910, "five rows down a board of 6"},
        {{4, 0, 1, 1, 1, 6}, 66, "back to the left wall after five rows"},
        {{3, 0, 1, -1, 2, 0}, 1, "row -1 leads down to columns 2 and 3 of row 0"},
        {{3, 0, 4, -2, 4, -2}, 1, "negative even rows hold n + 1 cells"},
        {{3, 0, 1, -1, 1, 1}, 0, "column 1 of row 1 cannot be reached from row -1"},
        {{3, 7, 1, 1, 2, 2}, 4, "m plays no part"},
        {{0, 0, 1, 1, 1, 1}, 0, "a board of no columns has no cell"},
        {{1000000, 0, 1, 1, 999999, 2},
         1999998,
         "a row of a million cells: 2y ways to column y of the next row"},
    };
    for (const HandChecked& c : cases) {
        EXPECT_EQ(count(c.p), c.expected) << describe(c.p) << ": " << c.why;
    }
}

// Away from row 0 the rows repeat with period 2 on each side of it, so a
// small query moved by an even number of rows keeps its count; and away from
// column 1 a board acts like its right end, so the widest board agrees with a
// small one there. The moved queries reach the extremes of 32 bits: rows
// INT32_MIN and INT32_MAX, negative even rows of 2^31 cells, column 2^31.
TEST(PathCount, ExtremeRowsAndColumnsActLikeSmallOnes) {
    constexpr std::int32_t small_n = 11;
    constexpr std::int64_t down_shift = int32_max - 3;              // even: row 3 -> INT32_MAX
    constexpr std::int64_t up_shift = std::int64_t{int32_min} + 4;  // even: row -4 -> INT32_MIN
    constexpr std::int32_t column_shift = int32_max - small_n;
    int mismatches = 0;
    for (std::int32_t b = -4; b <= 3; ++b) {
        for (std::int32_t d = b; d <= b + 3 && d <= 3; ++d) {
            for (std::int32_t a = 1; a <= small_n + 1; ++a) {
                for (std::int32_t c = 1; c <= small_n + 1; ++c) {
                    const BoardParameters small{small_n, 0, a, b, c, d};
                    const std::int32_t expected = plain_recursion_f(small, a, b);
                    std::int64_t row_shift = 0;
                    if (b >= 0) row_shift = down_shift;
                    if (d < 0) row_shift = up_shift;
                    for (const bool move_rows : {false, true}) {
                        // From column 8 on, column 1 is out of reach within 4 rows;
                        // column 12 of the small board would be 2^31, not an int32.
                        for (const bool move_columns : {false, true}) {
                            if (move_rows && row_shift == 0) continue;
                            if (move_columns && (a < 8 || a > small_n || c > small_n)) continue;
                            if (!move_rows && !move_columns) continue;
                            BoardParameters moved = small;
                            if (move_rows) {
                                moved.b = static_cast<std::int32_t>(b + row_shift);
                                moved.d = static_cast<std::int32_t>(d + row_shift);
                            }
                            if (move_columns) {
                                moved.n = int32_max;
                                moved.a = a + column_shift;
                                moved.c = c + column_shift;
                            }
                            if (count(moved) != expected && ++mismatches <= 10) {
                                ADD_FAILURE()
                                    << describe(moved) << " (as " << describe(small) << "): engine "
                                    << count(moved) << ", recursion " << expected;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PathCount, TargetRowOfInt32MaxIsNeverPassed) {
    EXPECT_EQ(count({3, 0, 1, int32_max, 3, int32_max}), 1);
    EXPECT_EQ(count({3, 0, 1, int32_max - 1, 2, int32_max}), 3);
    EXPECT_EQ(count({3, 0, 1, int32_max, 4, int32_max}), 0);
}

// n = 2 gives rows of 2 and 1 cells: the one cell of an even row gathers the
// whole previous long row and sends it on to both cells of the next, three
// times over, so the count to column 1 of row 2k + 1 is 2 * 3^(k - 1).
TEST(PathCount, DeepNarrowBoardMatchesItsClosedForm) {
    const std::int32_t k = 50000;
    mpz_class expected;
    mpz_ui_pow_ui(expected.get_mpz_t(), 3, k - 1);
    expected *= 2;
    EXPECT_EQ(count({2, 0, 1, 1, 1, 2 * k + 1}), expected);
}

// Counts of hundreds of digits, checked by a second, independent route.
TEST(PathCount, LargeCountsAgreeWithBackwardTabulation) {
    const BoardParameters boards[] = {
        {40, 0, 1, 1, 20, 400},   // corner to middle, a long way down
        {7, 0, 1, -6, 5, 200},    // across row 0, from negative rows
        {25, 0, 2, -3, 1, 200},   // back to the left wall from a negative row
        {60, 0, 13, 2, 60, 261},  // to the last cell of a long row
    };
    for (const BoardParameters& p : boards) {
        const mpz_class expected = backward_count(p);
        EXPECT_GT(expected.get_str().size(), 100u) << describe(p);
        EXPECT_EQ(count(p), expected) << describe(p);
    }
}

// A growth guess of one bit a row falls short on a board whose counts grow by
// nearly two: every band whose rows cross a whole block of limbs carries
// out, is caught, and is counted again at the proven bound. The count must
// not change, and the recount must have run.
TEST(PathCount, BandsPastTheirGuessedWidthAreCountedAgain) {
    const BoardParameters p{12, 0, 1, 1, 11, 3000};
    std::uint64_t recounts = 0;
    BandShape shape;
    shape.growth_guess_bits = 1;
    shape.recounts = &recounts;
    EXPECT_EQ(count_sweep(p, p.a, p.b, {}, shape), backward_count(p));
    EXPECT_GT(recounts, 3u);

    std::uint64_t default_recounts = 0;
    EXPECT_EQ(count_sweep(p, p.a, p.b, {}, {.recounts = &default_recounts}), backward_count(p));
    EXPECT_EQ(default_recounts, 0u)
        << "a guess from the band before should hold on so even a board";
}

// Counts that outgrow 64 and 128 bits at every row, through the multi-limb
// sweep with bands of every shape, down to one row per band and one cell per
// tile, with widths guessed from the band before, fixed at the proven bound,
// or guessed too small so that bands overflow and are counted again.
TEST(PathCount, EveryWidthAndBandShapeAgreesWithBackwardTabulation) {
    const BandShape shapes[] = {
        {1, 1, -1},  {2, 1, -1},    {3, 4096, -1},      {12, 768 << 10, -1},
        {64, 1, -1}, {12, 1024, 0}, {12, 768 << 10, 1}, {5, 4096, 1},
    };
    struct Start {
        BoardParameters p;  // without its target
        std::int32_t first_target_row;
        std::int32_t last_target_row;
    };
    const Start starts[] = {
        {{2, 0, 1, 1, 0, 0}, 1, 251},    // widths grow by 0.8 bits a row
        {{5, 0, 2, -3, 0, 0}, -3, 247},  // from negative rows across row 0
        {{12, 0, 12, 1, 0, 0}, 1, 251},  // from the right end, walls on both sides
        // Negative odd rows move down and right, so their cells read two
        // columns left of them: past 128 bits only on long rows.
        {{300, 0, 1, -200, 0, 0}, -24, 2},
    };
    int mismatches = 0;
    for (const auto& [start, first_target_row, last_target_row] : starts) {
        for (std::int32_t d = first_target_row; d <= last_target_row; ++d) {
            for (const std::int32_t c : {1, start.n / 2, start.n - 1, start.n}) {
                BoardParameters p = start;
                p.c = c;
                p.d = d;
                const mpz_class expected = backward_count(p);
                for (const BandShape& shape : shapes) {
                    const mpz_class got = count_sweep(p, p.a, p.b, {}, shape);
                    if (got != expected && ++mismatches <= 10) {
                        ADD_FAILURE()
                            << describe(p) << " in bands of " << shape.band_rows << " rows, "
                            << shape.ring_bytes << " ring bytes, guess " << shape.growth_guess_bits
                            << ": engine " << got << ", backward " << expected;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace brickpaths
