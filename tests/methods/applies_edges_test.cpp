// Every way of counting, wherever its own rule says it applies, against the
// plain recursion on small boards chosen at the rules' edges: rows to go
// about n and 2n (where the wide board's first passages stop and the
// tall-board methods start), none, one and two, from rows above, on and
// below 0; and rows many times as wide as the rows to go (the long rows'),
// against the sweep.
// A rule loosened past what its method can count then fails here by a
// wrong count, whichever method the planner would have taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "methods/sweep/sweep.hpp"
#include "planner/method_table.hpp"
#include "support/plain_recursion.hpp"

namespace brickpaths {
namespace {

// Visits the small boards: n from 1 to 5, every start and target column,
// rows to go from the set.
void for_each_small_edge_board(const std::function<void(const BoardParameters&)>& visit) {
    for (std::int32_t n = 1; n <= 5; ++n) {
        const std::set<std::int32_t> spans = {0,     1,         2,     n - 1,     n,
                                              n + 1, 2 * n - 1, 2 * n, 2 * n + 1, 2 * n + 2};
        for (std::int32_t b = -3; b <= 2; ++b) {
            for (const std::int32_t rows : spans) {
                if (rows < 0) continue;
                for (std::int32_t a = 1; a <= n; ++a) {
                    for (std::int32_t c = 1; c <= n; ++c) visit({n, 0, a, b, c, b + rows});
                }
            }
        }
    }
}

// Visits rows of about 16 R + 1024 cells for R = 0 to 3 rows to go (the
// long rows' edge), from near the left wall, to targets at both walls and
// the middle.
void for_each_long_edge_board(const std::function<void(const BoardParameters&)>& visit) {
    for (std::int32_t rows = 0; rows <= 3; ++rows) {
        for (std::int32_t n = 1023 + 16 * rows; n <= 1027 + 16 * rows; ++n) {
            for (std::int32_t b = -3; b <= 2; ++b) {
                for (const std::int32_t a : {1, 2, 3}) {
                    for (const std::int32_t c : {1, 2, n / 2, n - 1, n})
                        visit({n, 0, a, b, c, b + rows});
                }
            }
        }
    }
}

TEST(MethodTable, EveryMethodCountsAsTheRecursionWhereverItsRuleAdmitsABoard) {
    const std::span<const MethodRow> rows = method_table();
    std::vector<int> compared(rows.size());
    int mismatches = 0;
    const auto check = [&](const BoardParameters& p, const mpz_class& expected, const char* by,
                           std::optional<Method> only = std::nullopt) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if ((only && rows[i].method != *only) || !rows[i].applies(p, p.a, p.b)) continue;
            ++compared[i];
            const mpz_class got = rows[i].count(p, p.a, p.b, {}, 1);
            if (got != expected && ++mismatches <= 5) {
                ADD_FAILURE() << rows[i].name << " on " << p.n << " 0 " << p.a << " " << p.b << " "
                              << p.c << " " << p.d << ": " << got.get_str() << ", " << by << " "
                              << expected.get_str();
            }
        }
    };
    for_each_small_edge_board([&](const BoardParameters& p) {
        check(p, testing::plain_recursion_f(p, p.a, p.b), "the recursion");
    });
    // The long rows at their edge, with counts past what the recursion
    // reaches in time: against the sweep, itself checked against it.
    for_each_long_edge_board([&](const BoardParameters& p) {
        check(p, count_sweep(p, p.a, p.b), "the sweep", Method::long_rows);
    });
    EXPECT_EQ(mismatches, 0);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_GT(compared[i], 0) << rows[i].name << " applies to none of the boards";
}

}  // namespace
}  // namespace brickpaths
