// Checking a way of counting against a reference: the plain recursion on
// small boards, the sweep on larger ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <gtest/gtest.h>

#include "sweep.hpp"
#include "plain_recursion.hpp"

namespace brickpaths::testing {

// Tallies the boards where a method gave a count, reporting the first few
// that differ from the reference with their inputs.
class MethodCheck {
public:
    void against_recursion(const BoardParameters& p, const std::optional<mpz_class>& got) {
        if (got) compare(p, *got, plain_recursion_f(p, p.a, p.b), "recursion");
    }
    void against_sweep(const BoardParameters& p, const std::optional<mpz_class>& got) {
        if (got) compare(p, *got, count_sweep(p, p.a, p.b), "sweep");
    }

    int compared = 0;
    int mismatches = 0;

private:
    void compare(const BoardParameters& p, const mpz_class& got, const mpz_class& expected,
                 const char* reference) {
        ++compared;
        if (got != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "n=" << p.n << " start (" << p.a << ", " << p.b << ") target (" << p.c
                          << ", " << p.d << "): " << got << ", " << reference << " " << expected;
        }
    }
};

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
