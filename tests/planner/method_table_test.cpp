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
#include <string>

#include "machine/cut_offs.hpp"
#include "methods/sweep/sweep.hpp"
#include "planner/method_table.hpp"
#include "planner/planner.hpp"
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

// Visits rows of about the long rows' least width for R = 0 to 3 rows to
// go (their edge), from near the left wall, to targets at both walls and
// the middle.
void for_each_long_edge_board(const std::function<void(const BoardParameters&)>& visit) {
    for (std::int32_t rows = 0; rows <= 3; ++rows) {
        const auto edge = static_cast<std::int32_t>(cut_offs::long_rows_width_a_row * rows +
                                                    cut_offs::long_rows_width_beyond);
        for (std::int32_t n = edge - 1; n <= edge + 3; ++n) {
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

// Each method has its row, found by its number; a name of its own, which
// the plans write; and a sample board that its rule admits and the planner
// weighs it for, whose time on the reference machine is known.
TEST(MethodTable, EveryMethodHasItsRowItsNameAndASample) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < method_count; ++i) {
        const auto method = static_cast<Method>(i);
        const MethodRow& row = row_of(method);
        EXPECT_EQ(row.method, method) << i;
        EXPECT_STREQ(method_name(method), row.name);
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        const BoardParameters& p = row.sample;
        EXPECT_TRUE(row.applies(p, p.a, p.b)) << row.name << ": its sample is not its own";
        EXPECT_GT(row.sample_seconds, 0) << row.name;
        const Machine wide_open{1, {1e15, 1e9}};
        bool planned = false;
        for (const Plan& plan : candidate_plans(p, p.a, p.b, wide_open))
            planned = planned || plan.method == method;
        EXPECT_TRUE(planned) << row.name << " is not among its sample's plans";
    }
    EXPECT_EQ(method_table().size(), method_count);
}

}  // namespace
}  // namespace brickpaths
