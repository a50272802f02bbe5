// The test that answers plain queries without counting: reachability, exact
// against the plain recursion on every small board and at the 32-bit
// extremes, and the shapes that once were counted, refused or crashed.
#include "board/board.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "planner/planner.hpp"
#include "support/plain_recursion.hpp"

namespace brickpaths {
namespace {

using testing::plain_recursion_f;

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

std::string describe(const BoardParameters& p) {
    return "n=" + std::to_string(p.n) + " (" + std::to_string(p.a) + ", " + std::to_string(p.b) +
           ") to (" + std::to_string(p.c) + ", " + std::to_string(p.d) + ")";
}

// plain_count must give 0 exactly where the recursion counts 0, 1 only where
// it counts 1, and leave the rest to be counted.
void expect_plain_count_agrees(const BoardParameters& p, std::int64_t expected, int& mismatches,
                               const std::string& as = {}) {
    const std::optional<int> plain = plain_count(p, p.a, p.b);
    const bool agrees = plain ? *plain == expected : expected > 1 || p.b != p.d;
    const bool zero_missed = !plain && expected == 0;
    if ((!agrees || zero_missed) && ++mismatches <= 10) {
        ADD_FAILURE() << describe(p) << as << ": plain_count "
                      << (plain ? std::to_string(*plain) : "none") << ", recursion " << expected;
    }
}

TEST(PlainCount, ZeroExactlyWhereTheRecursionCountsZero) {
    int mismatches = 0;
    int zeros = 0;
    for (std::int32_t n = -1; n <= 7; ++n) {
        for (std::int32_t b = -7; b <= 7; ++b) {
            for (std::int32_t d = b - 1; d <= b + 7; ++d) {
                for (std::int32_t a = -1; a <= n + 3; ++a) {
                    for (std::int32_t c = -1; c <= n + 3; ++c) {
                        const BoardParameters p{n, 0, a, b, c, d};
                        const std::int32_t expected = plain_recursion_f(p, a, b);
                        zeros += expected == 0;
                        expect_plain_count_agrees(p, expected, mismatches);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(zeros, 10000);
}

// The same shapes moved to the 32-bit extremes: rows by an even shift to
// next to INT32_MIN or INT32_MAX (row parity and sign decide the geometry),
// and columns near the right wall to a board of 2^31 - 1 (its walls are too
// far apart for a few rows to feel both), the two together too. Columns 0,
// n, n + 1 and 2^31 - 1 are among them.
TEST(PlainCount, ExtremeRowsAndColumnsActLikeSmallOnes) {
    constexpr std::int32_t small_n = 12;
    constexpr std::int32_t column_shift = int32_max - small_n;
    int mismatches = 0;
    for (std::int32_t b = -6; b <= 5; ++b) {
        for (std::int32_t d = b - 1; d <= b + 5; ++d) {
            std::int64_t row_shift = 0;
            if (b >= 1) row_shift = std::int64_t{int32_max} - 11;  // even: row 11 -> INT32_MAX
            if (d <= -1) row_shift = std::int64_t{int32_min} + 6;  // even: row -6 -> INT32_MIN
            for (std::int32_t a = 0; a <= small_n + 1; ++a) {
                for (std::int32_t c = 0; c <= small_n + 1; ++c) {
                    const BoardParameters small{small_n, 0, a, b, c, d};
                    const std::int32_t expected = plain_recursion_f(small, a, b);
                    BoardParameters moved = small;
                    if (row_shift != 0 && std::max(b, d) + row_shift <= int32_max) {
                        moved.b = static_cast<std::int32_t>(b + row_shift);
                        moved.d = static_cast<std::int32_t>(d + row_shift);
                        expect_plain_count_agrees(moved, expected, mismatches,
                                                  " as " + describe(small));
                    }
                    // Columns from 7 on cannot reach column 1 within 5 rows;
                    // column 13 of the small board would be 2^31, not an int32.
                    if (a >= 7 && c >= 7 && a <= small_n && c <= small_n) {
                        moved.n = int32_max;
                        moved.a = a + column_shift;
                        moved.c = c + column_shift;
                        expect_plain_count_agrees(moved, expected, mismatches,
                                                  " as " + describe(small));
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The corridor's extent in closed form against the corridor walked row by
// row, on boards whose corridors widen and narrow at both ends and in the
// middle (starts near the right wall, targets near the left).
TEST(CorridorExtent, WidestRowExactAndCellsCloseOnEverySmallBoard) {
    int mismatches = 0;
    for (std::int32_t n = 1; n <= 14; ++n) {
        for (std::int32_t b = -9; b <= 5; ++b) {
            for (std::int32_t d = b; d <= b + 40; d += 3) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t c = 1; c <= n + 1; ++c) {
                        if (!target_reachable(n, a, b, c, d)) continue;
                        std::int64_t widest = 0;
                        double cells = 0;
                        for (Corridor corridor(n, a, b, c, d);; corridor.step()) {
                            widest = std::max(widest, corridor.span().size());
                            cells += static_cast<double>(corridor.span().size());
                            if (corridor.row() == d) break;
                        }
                        const CorridorExtent extent = corridor_extent(n, a, b, c, d);
                        const bool close = std::abs(extent.cells - cells) <= cells / 8;
                        if ((extent.widest != widest || !close) && ++mismatches <= 10) {
                            ADD_FAILURE() << describe({n, 0, a, b, c, d}) << ": widest "
                                          << extent.widest << " against " << widest << ", cells "
                                          << extent.cells << " against " << cells;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct PlainQuery {
    BoardParameters p;
    const char* expected;
    const char* why;
};

// Each is answered by the planner with no estimate and no allocation: its
// plan costs nothing, so no capacity can refuse it.
TEST(PlainCount, ShapesOnceCountedOrRefusedAreAnsweredAtOnce) {
    const PlainQuery cases[] = {
        {{int32_max, 0, 1, 1, int32_max, 30000},
         "0",
         "the target lies past the end of its short row"},
        {{100000, 0, 1, 1, 100000, 1000000}, "0", "the same on an even row"},
        {{1000000, 0, 1, 1, 5000000, 1000000}, "0", "a target column beyond the board"},
        {{35, 0, 2, 9, -5, int32_max}, "0", "a negative target column"},
        {{43, 0, 1, -4, 0, int32_max}, "0", "target column 0"},
        {{1, 0, 1, 1, 1, 100000001}, "0", "with n = 1 the even rows hold no cell"},
        {{int32_max, 0, 1, 5, int32_max, 5}, "1", "start and target in one row, moves right only"},
        {{1787031036, 0, 1, 7, 1787031037, 7}, "0", "one row, the target past its end"},
        {{1000000000, 0, 7, 7, 1000000000, 7}, "1", "one row of 10^9 cells"},
        {{1000000000, 0, 8, 7, 7, 7}, "0", "one row, the target left of the start"},
        {{5, 0, 1, 9, 1, 3}, "0", "the start row lies below the target row"},
        {{5, 0, 5, -1, 5, 0}, "0", "from the end of row -1 every move leaves row 0"},
        {{5, 0, 4, -3, 5, 5}, "0", "rows -3 to 0 push the start off the right end"},
        {{int32_max, 0, int32_max, int32_min, 1, int32_max},
         "0",
         "pushed off the right end far above row 0"},
        {{int32_max, 0, 5, 1, 2, 4}, "0", "column 2 lies beyond the reach of two down-left moves"},
        {{int32_max, 0, 1, -1, int32_max, 3},
         "14178431902220327714733607834179600410",
         "row -1 near the right wall, by the polynomial middle"},
    };
    for (const PlainQuery& query : cases) {
        const BoardParameters& p = query.p;
        EXPECT_EQ(f(p, p.a, p.b).get_str(), query.expected) << describe(p) << ": " << query.why;
        if (plain_count(p, p.a, p.b)) {
            const Plan plan = plan_count(p, p.a, p.b);
            EXPECT_EQ(plan.seconds, 0) << describe(p);
            EXPECT_EQ(plan.bytes, 0) << describe(p);
        }
    }
}

}  // namespace
}  // namespace brickpaths

namespace brickpaths {
namespace {

// move_start_into_row_1_or_2 against the plain recursion from every start in
// rows -6 to 0 on every board with n <= 8, to every target in rows 0 to 7:
// the moved start counts the same once the paths it leaves out are added.
// The paths through (n - 2, -2) are what the shift of row -2 alone loses.
TEST(Board, StartsAboveRow1CountAsFromRow1Or2) {
    std::map<std::int32_t, int> moved_from;  // by start row
    int left_out = 0;
    int row_minus_2_shift_differs = 0;
    for (std::int32_t n = 1; n <= 8; ++n) {
        for (std::int32_t b = -6; b <= 0; ++b) {
            for (std::int32_t d = 0; d <= 7; ++d) {
                for (std::int32_t x = 1; x <= row_length(n, b); ++x) {
                    for (std::int32_t c = 0; c <= n + 2; ++c) {
                        const BoardParameters p{n, 0, x, b, c, d};
                        const std::int32_t here = testing::plain_recursion_f(p, p.a, p.b);
                        BoardParameters q = p;
                        std::int32_t qx = x, qr = b;
                        const int out = move_start_into_row_1_or_2(q, qx, qr);
                        EXPECT_EQ(testing::plain_recursion_f(q, qx, qr) + out, here)
                            << "n=" << n << " (" << x << ", " << b << ") to (" << c << ", " << d
                            << ") moved to (" << qx << ", " << qr << ") to (" << q.c << ", " << q.d
                            << ")";
                        EXPECT_EQ(q.d - p.d, qr - b) << "the target moves with the start";
                        moved_from[b] += qr >= 1;
                        left_out += out;
                        if (b == -2) {
                            const BoardParameters shifted{n, 0, x + 2, 0, c, d + 2};
                            row_minus_2_shift_differs +=
                                testing::plain_recursion_f(shifted, shifted.a, shifted.b) != here;
                        }
                    }
                }
            }
        }
    }
    for (std::int32_t b = -6; b <= 0; ++b) EXPECT_GT(moved_from[b], 0) << "from row " << b;
    EXPECT_GT(left_out, 0);
    EXPECT_GT(row_minus_2_shift_differs, 0);
}

}  // namespace
}  // namespace brickpaths
