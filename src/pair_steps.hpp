// Exact products and sums along sequences whose consecutive terms are tied by
// 2x2 rational matrices, by binary splitting: the products of many small
// matrices are formed as balanced trees, so that the big numbers meet only in
// a few large multiplications near the root.
#pragma once

#include <cstdint>

#include <gmpxx.h>

#include "progress.hpp"

namespace brickpaths::pair_steps {

// [[a, b], [c, d]].
struct Mat2 {
    mpz_class a, b, c, d;
};

inline Mat2 operator*(const Mat2& x, const Mat2& y) {
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
            x.c * y.b + x.d * y.d};
}

// The rational matrix m / den, den > 0.
struct Step {
    Mat2 m;
    mpz_class den;
};

inline Step identity() { return {{1, 0, 0, 1}, 1}; }

// The step from term k to term k + 1 of one sequence of pairs, for k in
// [lo, hi): the product step(hi - 1) ... step(lo); an identity once
// `progress` is cancelled.
// Time: O(M(size of the product) log(hi - lo)). Memory: O(size of the product).
template <class StepAt>
Step product(const StepAt& step_at, std::int64_t lo, std::int64_t hi, const Progress& progress) {
    if (hi - lo == 1) return step_at(lo);
    if (progress.cancelled()) return identity();
    const std::int64_t mid = lo + (hi - lo) / 2;
    const Step left = product(step_at, lo, mid, progress);
    const Step right = product(step_at, mid, hi, progress);
    return {right.m * left.m, left.den * right.den};
}

// Two sequences of pairs X_k and Q_k stepped together, X_(k+1) = P_k X_k and
// Q_(k+1) = Q-step_k Q_k, over the terms k in [lo, hi). With den the
// product of all the steps' denominators, and x, q the integer parts of the
// products of the steps:
//   sum over k in [lo, hi) of (first of X_k)(first of Q_k)
//     = X_lo^T s Q_lo / den.
struct PairSum {
    Mat2 x, q;
    mpz_class den;
    Mat2 s;
};

// The tree of PairSum over [lo, hi); step_at(k) gives the two steps from
// term k (an identity for the last term, whose step is never used).
// `products` says whether the caller needs x and q (the right spine of the
// tree does not, which saves its largest products).
template <class StepsAt>
PairSum pair_sum(const StepsAt& steps_at, std::int64_t lo, std::int64_t hi, bool products,
                 const Progress& progress) {
    if (hi - lo == 1) {
        const auto [x, q] = steps_at(lo);
        PairSum leaf{x.m, q.m, x.den * q.den, {}};
        leaf.s = {leaf.den, 0, 0, 0};
        return leaf;
    }
    if (progress.cancelled()) return {};
    const std::int64_t mid = lo + (hi - lo) / 2;
    const PairSum left = pair_sum(steps_at, lo, mid, true, progress);
    const PairSum right = pair_sum(steps_at, mid, hi, products, progress);
    // The terms of the right half start from X_mid = x_left X_lo / ..., so
    // their form s_right is carried back through x_left and q_left; the left
    // half's form only takes the right half's denominators.
    const Mat2& xl = left.x;
    const Mat2 xt{xl.a, xl.c, xl.b, xl.d};
    const Mat2 carried = xt * right.s * left.q;
    PairSum sum;
    sum.s = {left.s.a * right.den + carried.a, left.s.b * right.den + carried.b,
             left.s.c * right.den + carried.c, left.s.d * right.den + carried.d};
    sum.den = left.den * right.den;
    if (products) {
        sum.x = right.x * left.x;
        sum.q = right.q * left.q;
    }
    return sum;
}

}  // namespace brickpaths::pair_steps
