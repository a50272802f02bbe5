// The binary splitting of pair_steps.hpp, plain and on threads, against the
// literal product and sum taken term by term in rationals.
#include "methods/wide_board/pair_steps.hpp"

#include <cstdint>
#include <thread>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

namespace brickpaths::pair_steps {
namespace {

// Steps whose entries and denominators share factors from term to term
// (k + 1 in one step's denominator, in the next one's entries), as the
// Delannoy steps do, so that dividing subtrees by common factors matters.
Step x_step(std::int64_t k) {
    const long j = static_cast<long>(k);
    return {{(j + 2) * (j + 3), j + 2, 2 * (j + 2), -(j + 5)}, mpz_class((j + 1) * (j + 4))};
}
Step q_step(std::int64_t k) {
    const long j = static_cast<long>(k);
    return {{3 * j + 1, j + 7, 1, j}, mpz_class(2 * j + 3)};
}

mpq_class rational(const mpz_class& n, const mpz_class& d) {
    mpq_class q(n, d);
    q.canonicalize();
    return q;
}

// A pair of rationals (u, v) / den, stepped in integers: no term's gcd is
// taken, so the literal sums stay quick.
struct Pair {
    mpz_class u, v, den;
    void step(const Step& s) {
        const mpz_class nu = s.m.a * u + s.m.b * v;
        v = s.m.c * u + s.m.d * v;
        u = nu;
        den *= s.den;
    }
};

TEST(PairSteps, ProductsAndSumsEqualTheTermByTermOnes) {
    const std::int64_t lo = 5;
    // Around the cut-offs: one term, the subtrees divided and not, the
    // shortest tree shared out among threads.
    for (const std::int64_t terms : std::vector<std::int64_t>{
             1, 2, 3, reduced_terms - 1, reduced_terms, reduced_terms + 1, 2 * terms_a_thread - 1,
             2 * terms_a_thread, 4 * terms_a_thread + 3}) {
        const std::int64_t hi = lo + terms;
        // Term by term from X_lo = (1, 2) and Q_lo = (3, -1); the sum over
        // x.den q.den.
        Pair x{1, 2, 1}, q{3, -1, 1}, p{1, 0, 1}, last_x;
        mpz_class sum = 0;
        for (std::int64_t k = lo; k < hi; ++k) {
            sum += x.u * q.u;
            last_x = x;
            const Step xs = x_step(k);
            const Step qs = q_step(k);
            x.step(xs);
            q.step(qs);
            p.step(xs);
            sum *= xs.den * qs.den;
        }
        const mpq_class expected_sum = rational(sum, x.den * q.den);
        const auto steps_at = [hi](std::int64_t k) {
            if (k + 1 == hi) return std::pair{identity(), identity()};
            return std::pair{x_step(k), q_step(k)};
        };
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << terms << " terms on " << threads << " threads");
            const Step product_of_steps = product(x_step, lo, hi, Progress{}, threads);
            EXPECT_EQ(rational(product_of_steps.m.a, product_of_steps.den), rational(p.u, p.den));
            EXPECT_EQ(rational(product_of_steps.m.c, product_of_steps.den), rational(p.v, p.den));
            for (const bool products : {false, true}) {
                const PairSum s = pair_sum(steps_at, lo, hi, products, Progress{}, threads);
                // X_lo^T s Q_lo / (dx dq).
                const mpz_class form = 1 * (3 * s.s.a - s.s.b) + 2 * (3 * s.s.c - s.s.d);
                EXPECT_EQ(rational(form, s.dx * s.dq), expected_sum);
                if (products) {
                    // The steps of every term but the last: X_lo to X_(hi - 1).
                    Pair from_lo{1, 2, 1};
                    from_lo.step(Step{s.x, s.dx});
                    EXPECT_EQ(rational(from_lo.u, from_lo.den), rational(last_x.u, last_x.den));
                    EXPECT_EQ(rational(from_lo.v, from_lo.den), rational(last_x.v, last_x.den));
                }
            }
        }
    }
}

// The threads' done() reports rise to 1 and a cancelled tree returns early.
TEST(PairSteps, ThreadedTreesReportTheirLevelsAndStopWhenCancelled) {
    std::vector<double> heard;
    const auto steps_at = [](std::int64_t k) { return std::pair{x_step(k), q_step(k)}; };
    pair_sum(steps_at, 0, 8 * terms_a_thread, false, Progress{}, 4,
             [&heard](double fraction) { heard.push_back(fraction); });
    ASSERT_FALSE(heard.empty());
    EXPECT_DOUBLE_EQ(heard.back(), 1.0);
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_LE(heard[i - 1], heard[i] + 1e-12);
    Progress cancelled;
    cancelled.cancel();
    pair_sum(steps_at, 0, 8 * terms_a_thread, false, cancelled, 4);
}

}  // namespace
}  // namespace brickpaths::pair_steps
