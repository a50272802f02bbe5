// Each way of counting against the plain recursion, on the small boards where
// it applies (the planner would take the sweep there, so the methods are
// called directly).
#include <gtest/gtest.h>

#include "methods/far_from_walls/far_from_walls.hpp"
#include "methods/long_rows/long_rows.hpp"
#include "methods/method_checks.hpp"
#include "methods/whole_rows/whole_rows.hpp"

namespace brickpaths {
namespace {

using testing::for_each_board;
using testing::MethodCheck;

TEST(Methods, PolynomialMiddleEqualsThePlainRecursion) {
    MethodCheck checks(
        [](const BoardParameters& p) { return testing::long_rows_may_decline(p, 0); });
    for_each_board({6, 12, -2, 2, 0, 3, 0, 1}, [&](const BoardParameters& p) {
        checks.against_recursion(p, count_long_rows(p, p.a, p.b, {}, 0));
    });
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 300);
}

// From targets too near for a middle of whole rows, through the shortest
// middles, to middles of many rows: it declines only where it does not apply.
TEST(Methods, WholeRowRecurrenceEqualsThePlainRecursion) {
    MethodCheck checks([](const BoardParameters& p) { return !whole_rows_applies(p, p.a, p.b); });
    const auto check = [&](const BoardParameters& p) {
        checks.against_recursion(p, count_whole_rows(p, p.a, p.b, 0));
    };
    for_each_board({2, 2, -1, 2, 0, 24}, check);
    for_each_board({3, 3, -1, 2, 0, 15}, check);
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 200);
}

// Away from both walls, on every small board where that holds (rows above,
// on and below 0 included).
TEST(Methods, ClosedFormEqualsThePlainRecursion) {
    MethodCheck checks(
        [](const BoardParameters& p) { return !far_from_walls_applies(p, p.a, p.b); });
    for_each_board({1, 11, -5, 5, 0, 5, -1, 2}, [&](const BoardParameters& p) {
        checks.against_recursion(p, count_far_from_walls(p, p.a, p.b));
    });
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
