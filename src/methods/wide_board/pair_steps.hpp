// Exact products and sums along sequences whose consecutive terms are tied by
// 2x2 rational matrices, by binary splitting: the products of many small
// matrices are formed as balanced trees, so that the big numbers meet only in
// a few large multiplications near the root. On threads, the tree's lower
// subtrees are shared out and its upper joins have their products made side
// by side.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "machine/cut_offs.hpp"
#include "machine/progress.hpp"
#include "machine/worker_threads.hpp"

namespace brickpaths::pair_steps {

// [[a, b], [c, d]].
struct Mat2 {
    mpz_class a, b, c, d;
};

// The rational matrix m / den, den > 0.
struct Step {
    Mat2 m;
    mpz_class den;
};

inline Step identity() { return {{1, 0, 0, 1}, 1}; }

using cut_offs::products_side_by_side;
using cut_offs::reduced_terms;
using cut_offs::terms_a_thread;

// The products a join needs, made on up to `threads` threads: each one
// mpz_mul of the two operands into its target. The targets are distinct
// from every operand.
struct Product {
    mpz_class* target;
    const mpz_class* left;
    const mpz_class* right;
};

inline void make_products(const std::vector<Product>& products, unsigned threads) {
    const auto one = [](const Product& p) {
        mpz_mul(p.target->get_mpz_t(), p.left->get_mpz_t(), p.right->get_mpz_t());
    };
    if (threads <= 1 || products.size() <= 1) {
        for (const Product& p : products) one(p);
        return;
    }
    // Largest first, so that the last round is made of the smallest.
    std::vector<const Product*> order;
    order.reserve(products.size());
    for (const Product& p : products) order.push_back(&p);
    const auto size = [](const Product* p) {
        return mpz_size(p->left->get_mpz_t()) + mpz_size(p->right->get_mpz_t());
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const Product* x, const Product* y) { return size(x) > size(y); });
    std::atomic<std::size_t> next{0};
    Workers<NoState> workers(
        threads, [] { return NoState{}; },
        [&](NoState&) {
            for (std::size_t i; !workers.stopping() && (i = next.fetch_add(1)) < order.size();)
                one(*order[i]);
        });
    workers.start(std::min<std::size_t>(std::min(threads, products_side_by_side), order.size()) -
                  1);
    workers.run();
}

// o = x0 y0 + x1 y1, in place; o is none of the operands.
inline void two_products(mpz_class& o, const mpz_class& x0, const mpz_class& y0,
                         const mpz_class& x1, const mpz_class& y1) {
    mpz_mul(o.get_mpz_t(), x0.get_mpz_t(), y0.get_mpz_t());
    mpz_addmul(o.get_mpz_t(), x1.get_mpz_t(), y1.get_mpz_t());
}

// out = x y, in place; out is neither x nor y.
inline void multiply_into(Mat2& out, const Mat2& x, const Mat2& y) {
    two_products(out.a, x.a, y.a, x.b, y.c);
    two_products(out.b, x.a, y.b, x.b, y.d);
    two_products(out.c, x.c, y.a, x.d, y.c);
    two_products(out.d, x.c, y.b, x.d, y.d);
}

// x y, its eight products on up to `threads` threads.
inline Mat2 multiply(const Mat2& x, const Mat2& y, unsigned threads) {
    if (threads <= 1) {
        Mat2 out;
        multiply_into(out, x, y);
        return out;
    }
    mpz_class t[8];
    make_products({{&t[0], &x.a, &y.a},
                   {&t[1], &x.b, &y.c},
                   {&t[2], &x.a, &y.b},
                   {&t[3], &x.b, &y.d},
                   {&t[4], &x.c, &y.a},
                   {&t[5], &x.d, &y.c},
                   {&t[6], &x.c, &y.b},
                   {&t[7], &x.d, &y.d}},
                  threads);
    return {t[0] + t[1], t[2] + t[3], t[4] + t[5], t[6] + t[7]};
}

// The greatest common divisor of g and the four entries of m.
inline mpz_class common_divisor(mpz_class g, const Mat2& m) {
    for (const mpz_class* v : {&m.a, &m.b, &m.c, &m.d}) {
        if (g == 1) break;
        mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), v->get_mpz_t());
    }
    return g;
}

inline void divide_exactly(Mat2& m, const mpz_class& f) {
    for (mpz_class* v : {&m.a, &m.b, &m.c, &m.d})
        mpz_divexact(v->get_mpz_t(), v->get_mpz_t(), f.get_mpz_t());
}

// Splits [lo, hi) as every tree here does, so that the threaded and the
// plain trees are the same tree.
inline std::int64_t middle(std::int64_t lo, std::int64_t hi) { return lo + (hi - lo) / 2; }

// The tree over [lo, hi) formed by `subtree(lo, hi, products)` below a
// depth and joined above it by `join(left, right, products, threads)`:
// the subtrees from a counter on up to `threads` threads, then each level
// of joins, side by side while there are as many joins as threads and
// each with its products on the threads above that. `products` is false
// for a tree whose caller never reads its products (only the last subtree
// and the right spine of joins then skip them). `done(fraction)` hears how
// far the tree has got, by its levels (each about as costly as the next),
// from one thread at a time.
template <class Node, class Subtree, class Join>
Node split_on_threads(std::int64_t lo, std::int64_t hi, bool products, unsigned threads,
                      const Progress& progress, const std::function<void(double)>& done,
                      const Subtree& subtree, const Join& join) {
    if (threads <= 1 || hi - lo < 2 * terms_a_thread) return subtree(lo, hi, products);
    // Enough subtrees that the threads end close together.
    std::vector<std::int64_t> cuts{lo, hi};
    while (cuts.size() - 1 < 4 * static_cast<std::size_t>(threads) &&
           (cuts[1] - cuts[0]) >= 2 * terms_a_thread) {
        std::vector<std::int64_t> finer{lo};
        for (std::size_t i = 1; i < cuts.size(); ++i) {
            finer.push_back(middle(cuts[i - 1], cuts[i]));
            finer.push_back(cuts[i]);
        }
        cuts = std::move(finer);
    }
    const std::size_t parts = cuts.size() - 1;
    double levels_above = 0;
    for (std::size_t n = parts; n > 1; n /= 2) ++levels_above;
    const double terms = static_cast<double>(cuts[1] - cuts[0]);
    const double levels_below = std::max(1.0, std::log2(terms));
    const double all_levels = levels_below + levels_above;

    std::vector<Node> nodes(parts);
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex reporting;
    {
        Workers<NoState> workers(
            threads, [] { return NoState{}; },
            [&](NoState&) {
                for (std::size_t i; !workers.stopping() && !progress.cancelled() &&
                                    (i = next.fetch_add(1)) < parts;) {
                    nodes[i] = subtree(cuts[i], cuts[i + 1], products || i + 1 < parts);
                    // One report at a time, each further than the last.
                    const std::lock_guard<std::mutex> lock(reporting);
                    const auto so_far = static_cast<double>(++finished);
                    done(levels_below / all_levels * so_far / static_cast<double>(parts));
                }
            });
        workers.start(std::min<std::size_t>(threads, parts) - 1);
        workers.run();
    }
    for (double level = 1; nodes.size() > 1 && !progress.cancelled(); ++level) {
        const std::size_t joins = nodes.size() / 2;
        std::vector<Node> above(joins);
        const auto side_by_side = static_cast<unsigned>(std::min<std::size_t>(threads, joins));
        const unsigned each = std::max(1u, threads / side_by_side);
        std::atomic<std::size_t> next_join{0};
        Workers<NoState> workers(
            side_by_side, [] { return NoState{}; },
            [&](NoState&) {
                for (std::size_t j; !workers.stopping() && (j = next_join.fetch_add(1)) < joins;) {
                    above[j] =
                        join(nodes[2 * j], nodes[2 * j + 1], products || j + 1 < joins, each);
                    nodes[2 * j] = Node{};
                    nodes[2 * j + 1] = Node{};
                }
            });
        workers.start(side_by_side - 1);
        workers.run();
        nodes = std::move(above);
        done((levels_below + level) / all_levels);
    }
    return std::move(nodes.front());
}

// The step from term k to term k + 1 of one sequence of pairs, for k in
// [lo, hi): the product step(hi - 1) ... step(lo); an identity once
// `progress` is cancelled. Subtrees of up to reduced_terms terms are
// divided by the greatest common divisor of their entries and denominator.
// Time: O(M(size of the product) log(hi - lo)). Memory: O(size of the product).
template <class StepAt>
Step product(const StepAt& step_at, std::int64_t lo, std::int64_t hi, const Progress& progress,
             unsigned threads = 1) {
    const auto join = [](const Step& left, const Step& right, bool, unsigned on) {
        return Step{multiply(right.m, left.m, on), left.den * right.den};
    };
    const std::function<Step(std::int64_t, std::int64_t)> plain = [&](std::int64_t from,
                                                                      std::int64_t to) -> Step {
        if (to - from == 1) return step_at(from);
        if (progress.cancelled()) return identity();
        const std::int64_t mid = middle(from, to);
        Step s = join(plain(from, mid), plain(mid, to), true, 1);
        if (to - from <= reduced_terms) {
            const mpz_class g = common_divisor(s.den, s.m);
            if (g != 1) {
                divide_exactly(s.m, g);
                mpz_divexact(s.den.get_mpz_t(), s.den.get_mpz_t(), g.get_mpz_t());
            }
        }
        return s;
    };
    return split_on_threads<Step>(
        lo, hi, true, threads, progress, [](double) {},
        [&](std::int64_t from, std::int64_t to, bool) { return plain(from, to); }, join);
}

// Two sequences of pairs X_k and Q_k stepped together, X_(k+1) = P_k X_k and
// Q_(k+1) = Q-step_k Q_k, over the terms k in [lo, hi). With dx and dq the
// denominators of the products of the two sequences' steps, and x, q the
// integer parts:
//   sum over k in [lo, hi) of (first of X_k)(first of Q_k)
//     = X_lo^T s Q_lo / (dx dq).
struct PairSum {
    Mat2 x, q;
    mpz_class dx, dq;
    Mat2 s;
};

// A subtree's numbers divided by what they have in common: x / dx by their
// common divisor gx, q / dq by gq, and s / (dx dq) by a factor of s's
// common divisor split between them (fx of gx, fq of gq), so that s stays
// over the product of the two denominators. Without products, dx and dq
// are all that is read of x and q.
inline void divide_common_factors(PairSum& n, bool products) {
    const mpz_class gs = common_divisor(0, n.s);
    if (gs == 1 || gs == 0) return;
    const mpz_class gx = products ? common_divisor(n.dx, n.x) : n.dx;
    mpz_class fx;
    mpz_gcd(fx.get_mpz_t(), gx.get_mpz_t(), gs.get_mpz_t());
    const mpz_class rest = gs / fx;
    const mpz_class gq = products ? common_divisor(n.dq, n.q) : n.dq;
    mpz_class fq;
    mpz_gcd(fq.get_mpz_t(), gq.get_mpz_t(), rest.get_mpz_t());
    if (fx != 1) {
        if (products) divide_exactly(n.x, fx);
        mpz_divexact(n.dx.get_mpz_t(), n.dx.get_mpz_t(), fx.get_mpz_t());
    }
    if (fq != 1) {
        if (products) divide_exactly(n.q, fq);
        mpz_divexact(n.dq.get_mpz_t(), n.dq.get_mpz_t(), fq.get_mpz_t());
    }
    if (fx * fq != 1) divide_exactly(n.s, fx * fq);
}

// The terms of the right half start from X_mid = (x_left / dx_left) X_lo
// and Q_mid likewise, so its form s_right is carried back through x_left
// and q_left; the left half's form takes the right half's denominators.
// Its products are made on up to `threads` threads (in place on one).
inline PairSum join_sums(const PairSum& left, const PairSum& right, bool products,
                         unsigned threads) {
    PairSum sum;
    if (threads <= 1) {
        // In place, so that the many small joins low in the tree allocate
        // little more than their results.
        mpz_class dr;
        Mat2 xs;  // xt s_right
        mpz_mul(dr.get_mpz_t(), right.dx.get_mpz_t(), right.dq.get_mpz_t());
        // xt = x_left transposed.
        const Mat2& xl = left.x;
        two_products(xs.a, xl.a, right.s.a, xl.c, right.s.c);
        two_products(xs.b, xl.a, right.s.b, xl.c, right.s.d);
        two_products(xs.c, xl.b, right.s.a, xl.d, right.s.c);
        two_products(xs.d, xl.b, right.s.b, xl.d, right.s.d);
        const Mat2& ql = left.q;
        const auto s_entry = [&](mpz_class& out, const mpz_class& s_left, const mpz_class& xs0,
                                 const mpz_class& q0, const mpz_class& xs1, const mpz_class& q1) {
            mpz_mul(out.get_mpz_t(), s_left.get_mpz_t(), dr.get_mpz_t());
            mpz_addmul(out.get_mpz_t(), xs0.get_mpz_t(), q0.get_mpz_t());
            mpz_addmul(out.get_mpz_t(), xs1.get_mpz_t(), q1.get_mpz_t());
        };
        s_entry(sum.s.a, left.s.a, xs.a, ql.a, xs.b, ql.c);
        s_entry(sum.s.b, left.s.b, xs.a, ql.b, xs.b, ql.d);
        s_entry(sum.s.c, left.s.c, xs.c, ql.a, xs.d, ql.c);
        s_entry(sum.s.d, left.s.d, xs.c, ql.b, xs.d, ql.d);
        mpz_mul(sum.dx.get_mpz_t(), left.dx.get_mpz_t(), right.dx.get_mpz_t());
        mpz_mul(sum.dq.get_mpz_t(), left.dq.get_mpz_t(), right.dq.get_mpz_t());
        if (products) {
            multiply_into(sum.x, right.x, left.x);
            multiply_into(sum.q, right.q, left.q);
        }
        return sum;
    }
    // In waves of 8 to 12 products, each summed before the next, so that a
    // top join holds a wave's products beside its operands, not all 39.
    const Mat2& xl = left.x;
    mpz_class dr;
    mpz_class t[12];
    const auto sums_of_pairs = [&t] {
        return Mat2{t[0] + t[1], t[2] + t[3], t[4] + t[5], t[6] + t[7]};
    };
    // x_left transposed times s_right.
    make_products({{&t[0], &xl.a, &right.s.a},
                   {&t[1], &xl.c, &right.s.c},
                   {&t[2], &xl.a, &right.s.b},
                   {&t[3], &xl.c, &right.s.d},
                   {&t[4], &xl.b, &right.s.a},
                   {&t[5], &xl.d, &right.s.c},
                   {&t[6], &xl.b, &right.s.b},
                   {&t[7], &xl.d, &right.s.d},
                   {&dr, &right.dx, &right.dq},
                   {&sum.dx, &left.dx, &right.dx},
                   {&sum.dq, &left.dq, &right.dq}},
                  threads);
    const Mat2 xs = sums_of_pairs();
    if (products) {
        sum.x = multiply(right.x, left.x, threads);
        sum.q = multiply(right.q, left.q, threads);
    }
    // s = s_left dr + xs q_left.
    const Mat2& ql = left.q;
    make_products({{&t[0], &xs.a, &ql.a},
                   {&t[1], &xs.b, &ql.c},
                   {&t[2], &xs.a, &ql.b},
                   {&t[3], &xs.b, &ql.d},
                   {&t[4], &xs.c, &ql.a},
                   {&t[5], &xs.d, &ql.c},
                   {&t[6], &xs.c, &ql.b},
                   {&t[7], &xs.d, &ql.d},
                   {&t[8], &left.s.a, &dr},
                   {&t[9], &left.s.b, &dr},
                   {&t[10], &left.s.c, &dr},
                   {&t[11], &left.s.d, &dr}},
                  threads);
    sum.s = {t[8] + t[0] + t[1], t[9] + t[2] + t[3], t[10] + t[4] + t[5], t[11] + t[6] + t[7]};
    return sum;
}

// The tree of PairSum over [lo, hi) on up to `threads` threads; steps_at(k)
// gives the two steps from term k (an identity for the last term, whose
// step is never used). `products` says whether the caller needs x and q
// (the right spine of the tree does not, which saves its largest
// products). `done(fraction)` hears how far it has got.
template <class StepsAt>
PairSum pair_sum(
    const StepsAt& steps_at, std::int64_t lo, std::int64_t hi, bool products,
    const Progress& progress, unsigned threads = 1,
    const std::function<void(double)>& done = [](double) {}) {
    const std::function<PairSum(std::int64_t, std::int64_t, bool)> plain =
        [&](std::int64_t from, std::int64_t to, bool with_products) -> PairSum {
        if (to - from == 1) {
            auto [x, q] = steps_at(from);
            PairSum leaf{std::move(x.m), std::move(q.m), std::move(x.den), std::move(q.den), {}};
            mpz_mul(leaf.s.a.get_mpz_t(), leaf.dx.get_mpz_t(), leaf.dq.get_mpz_t());
            return leaf;
        }
        if (progress.cancelled()) return {};
        const std::int64_t mid = middle(from, to);
        PairSum sum =
            join_sums(plain(from, mid, true), plain(mid, to, with_products), with_products, 1);
        if (to - from <= reduced_terms) divide_common_factors(sum, with_products);
        return sum;
    };
    return split_on_threads<PairSum>(lo, hi, products, threads, progress, done, plain, join_sums);
}

}  // namespace brickpaths::pair_steps
