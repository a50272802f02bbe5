// Checking a way of counting against a reference: the plain recursion on
// small boards, the sweep on larger ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include <gtest/gtest.h>

#include "methods/long_rows/long_rows.hpp"
#include "methods/sweep/sweep.hpp"
#include "support/plain_recursion.hpp"

namespace brickpaths::testing {

// Tallies the boards where a method gave a count, reporting the first few
// that differ from the reference, and every board it declined that it was
// not told it may decline, with their inputs. A method that declines where
// it should count fails here as a wrong count would.
class MethodCheck {
public:
    // Declines nowhere.
    MethodCheck() = default;
    // May decline the boards (p, from (p.a, p.b)) where `may_decline` holds,
    // and only those.
    explicit MethodCheck(std::function<bool(const BoardParameters&)> may_decline)
        : may_decline_(std::move(may_decline)) {}

    void against_recursion(const BoardParameters& p, const std::optional<mpz_class>& got) {
        if (counted(p, got)) compare(p, *got, plain_recursion_f(p, p.a, p.b), "recursion");
    }
    void against_sweep(const BoardParameters& p, const std::optional<mpz_class>& got) {
        if (counted(p, got)) compare(p, *got, count_sweep(p, p.a, p.b), "sweep");
    }

    int compared = 0;
    int mismatches = 0;
    int declined = 0;

private:
    bool counted(const BoardParameters& p, const std::optional<mpz_class>& got) {
        if (got) return true;
        ++declined;
        if ((!may_decline_ || !may_decline_(p)) && ++mismatches <= 10) {
            ADD_FAILURE() << "n=" << p.n << " start (" << p.a << ", " << p.b << ") target (" << p.c
                          << ", " << p.d << "): declined";
        }
        return false;
    }

    void compare(const BoardParameters& p, const mpz_class& got, const mpz_class& expected,
                 const char* reference) {
        ++compared;
        if (got != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "n=" << p.n << " start (" << p.a << ", " << p.b << ") target (" << p.c
                          << ", " << p.d << "): " << got << ", " << reference << " " << expected;
        }
    }

    std::function<bool(const BoardParameters&)> may_decline_;
};

// Where count_long_rows may decline with `min_gap`: a start row's corridor
// no wider than long_rows_counts_above (a single row from row -2 leaves no
// room for the polynomial in row -1's shorter stretch).
inline bool long_rows_may_decline(const BoardParameters& p, std::int64_t min_gap) {
    const std::int64_t rows = std::int64_t{p.d} - p.b;
    return Corridor(p.n, p.a, p.b, p.c, p.d).span().size() <= long_rows_counts_above(rows, min_gap);
}

// Every board of a small family: n from n_first to n_last; start rows from
// start_row_first to start_row_last, each with target rows from `rows_first`
// to `rows_last` rows below it; start columns from 1 to n + 1 and target
// columns from target_column_first to n + target_columns_past_n.
struct BoardFamily {
    std::int32_t n_first, n_last;
    std::int32_t start_row_first, start_row_last;
    std::int32_t rows_first, rows_last;
    std::int32_t target_column_first = 1;
    std::int32_t target_columns_past_n = 0;
};

template <class Visit>
void for_each_board(const BoardFamily& family, Visit visit) {
    for (std::int32_t n = family.n_first; n <= family.n_last; ++n) {
        for (std::int32_t b = family.start_row_first; b <= family.start_row_last; ++b) {
            for (std::int32_t d = b + family.rows_first; d <= b + family.rows_last; ++d) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t c = family.target_column_first;
                         c <= n + family.target_columns_past_n; ++c) {
                        visit(BoardParameters{n, 0, a, b, c, d});
                    }
                }
            }
        }
    }
}

// Each board must be counted by `method` (given p, x, r), to the sweep's count.
template <class Method>
void expect_sweep_counts(std::span<const BoardParameters> boards, Method method) {
    for (const BoardParameters& p : boards) {
        const std::optional<mpz_class> got = method(p, p.a, p.b);
        ASSERT_TRUE(got) << "n=" << p.n << " to row " << p.d;
        EXPECT_EQ(*got, count_sweep(p, p.a, p.b)) << "n=" << p.n << " to row " << p.d;
    }
}

}  // namespace brickpaths::testing
