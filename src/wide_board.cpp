#include "wide_board.hpp"

#include <cmath>
#include <utility>

#include "pair_steps.hpp"
#include "sweep.hpp"

namespace brickpaths {

namespace {

using pair_steps::Step;

// Delannoy numbers D(a, b) = sum over k of 2^k C(a, k) C(b, k), carried as
// pairs (D(a, b), D(a, b - 1)) with D(a, -1) = 0. Each step below moves a
// pair by one in a or b; its rows come from D(a, b) = D(a - 1, b) +
// D(a, b - 1) + D(a - 1, b - 1), the three-term recurrence (b + 1) D(a, b + 1)
// = (2a + 1) D(a, b) + b D(a, b - 1), and the contiguous relation
// (b - a) D(a, b) = b D(a, b - 1) - a D(a - 1, b) of the hypergeometric
// form 2F1(-a, -b; 1; 2). Entries stay below 2^34 for a, b < 2^32.
Step small(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, std::int64_t den) {
    return {{mpz_class(static_cast<long>(a)), mpz_class(static_cast<long>(b)),
             mpz_class(static_cast<long>(c)), mpz_class(static_cast<long>(d))},
            mpz_class(static_cast<long>(den))};
}

// (a, b) -> (a + 1, b), a >= 0, b >= 1.
Step raise_a(std::int64_t a, std::int64_t b) { return small(a + 1 + b, b, b, b - a - 1, a + 1); }
// (a, b) -> (a, b + 1), a, b >= 0.
Step raise_b(std::int64_t a, std::int64_t b) { return small(2 * a + 1, b, b + 1, 0, b + 1); }
// (a, b) -> (a - 1, b), a >= 1.
Step lower_a(std::int64_t a, std::int64_t b) { return small(a - b, b, b, -(a + b), a); }
// (a, b) -> (a, b - 1), b >= 1.
Step lower_b(std::int64_t a, std::int64_t b) {
    if (b == 1) return small(0, 1, 0, 0, 1);
    return small(0, b - 1, b, -(2 * a + 1), b - 1);
}

mpz_class exact_quotient(const mpz_class& n, const mpz_class& d) {
    mpz_class q;
    mpz_divexact(q.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    return q;
}

// (D(a, b), D(a, b - 1)), a, b >= 0: b raises from (D(a, 0), D(a, -1)) = (1, 0).
std::pair<mpz_class, mpz_class> delannoy_pair(std::int64_t a, std::int64_t b) {
    if (b == 0) return {1, 0};
    const Step s = pair_steps::product([a](std::int64_t k) { return raise_b(a, k); }, 0, b);
    return {exact_quotient(s.m.a, s.den), exact_quotient(s.m.c, s.den)};
}

// Paths with no walls from y to y + shift over `rows` rows.
mpz_class free_paths(std::int64_t shift, std::int64_t rows) {
    if ((shift + rows) % 2 != 0 || shift + rows < 0) return 0;
    return delannoy_pair((shift + rows) / 2, rows).first;
}

// The paths over `rows` rows from y to e (with no walls) that reach y = 0:
// sum over i = y, y + 2, ... <= rows of H(i, y) g(e, rows - i), where H(i, y)
// counts the walks from y that first reach 0 after i rows,
// H(i, y) = y (D(p, i) - D(p, i - 1)) / p with p = (i - y) / 2 (1 at p = 0).
// The term k (i = y + 2k) carries X_k = (H(i, y), D(p, i - 1)) and Q_k =
// (D(q, l), D(q, l - 1)) with q = (e + rows - i) / 2, l = rows - i; from one
// term to the next p rises by 1 and i by 2, q falls by 1 and l by 2.
mpz_class paths_through_zero(std::int64_t y, std::int64_t e, std::int64_t rows,
                             const Progress& progress) {
    if (y > rows || (e + rows - y) % 2 != 0) return 0;
    const std::int64_t last = (rows - y) / 2;
    const std::int64_t q0 = (e + rows - y) / 2;
    const std::int64_t l0 = rows - y;
    const auto steps_at = [=](std::int64_t k) {
        if (k == last) return std::pair{pair_steps::identity(), pair_steps::identity()};
        const std::int64_t p = k;
        const std::int64_t i = y + 2 * k;
        // X to (D(p, i), D(p, i - 1)): D(p, i) = p H / y + D(p, i - 1).
        Step x = small(p, y, 0, y, y);
        x = pair_steps::then(x, raise_a(p, i));
        x = pair_steps::then(x, raise_b(p + 1, i));
        x = pair_steps::then(x, raise_b(p + 1, i + 1));
        x = pair_steps::then(x, small(y, -y, 0, p + 1, p + 1));
        const std::int64_t q = q0 - k;
        const std::int64_t l = l0 - 2 * k;
        Step g = lower_a(q, l);
        g = pair_steps::then(g, lower_b(q - 1, l));
        g = pair_steps::then(g, lower_b(q - 1, l - 1));
        return std::pair{std::move(x), std::move(g)};
    };
    const pair_steps::PairSum sum = pair_steps::pair_sum(steps_at, 0, last + 1, false, progress);
    if (progress.cancelled()) return 0;
    // X_0 = (H(y, y), D(0, y - 1)) = (1, 1).
    const auto [g0, g1] = delannoy_pair(q0, l0);
    const mpz_class total = (sum.s.a + sum.s.c) * g0 + (sum.s.b + sum.s.d) * g1;
    return exact_quotient(total, sum.den);
}

}  // namespace

bool wide_board_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    static_cast<void>(x);
    const std::int64_t rows = std::int64_t{p.d} - r;
    return r >= 1 && rows >= 0 && 2 * std::int64_t{p.n} > rows;
}

double wide_board_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                          double answer_bits) {
    static_cast<void>(x);
    const double rows = static_cast<double>(std::int64_t{p.d} - r);
    static_cast<void>(rows);
    return answer_bits * 1e-9;
}

mpz_class count_wide_board(const BoardParameters& p, std::int32_t x, std::int32_t r,
                           const Progress& progress) {
    if (!wide_board_applies(p, x, r)) return count_sweep(p, x, r, progress);
    if (x < 1 || x > row_length(p.n, r) || p.c < 1 || p.c > row_length(p.n, p.d)) return 0;
    const std::int64_t rows = std::int64_t{p.d} - r;
    const std::int64_t wall = 2 * std::int64_t{p.n};
    const std::int64_t start = 2 * std::int64_t{x} - r % 2;
    const std::int64_t target = 2 * std::int64_t{p.c} - p.d % 2;
    mpz_class count = free_paths(target - start, rows);
    if (count == 0) return count;
    progress.report(0.1);
    // Left wall: the paths that reach y = 0. Right wall: mirrored and read
    // backwards, the paths that reach y = 2n. Both: they reach 0 first (2n > R
    // rows leave no time to cross from 2n back to 0), and the first passage
    // from y0 to 0 joined to the mirrored one from 2n - yT is a first passage
    // from y0 + 2n - yT.
    count -= paths_through_zero(start, target, rows, progress);
    progress.report(0.4);
    count -= paths_through_zero(wall - target, wall - start, rows, progress);
    progress.report(0.7);
    count += paths_through_zero(start + wall - target, wall, rows, progress);
    progress.report(1.0);
    return count;
}

}  // namespace brickpaths
