// The kernels of ntt_lanes.hpp written once over a lane-vector type V that
// supplies load, store (and load_raw, store_raw of its own form of a value
// between a transform's passes), zero, the raw (unreduced) sums, differences and
// least, and modulo the primes of a V::Modulus (made once a call from the
// group's primes): add, sub, Shoup's product by a V::Constant, the
// Montgomery product (R = 2^V::montgomery_bits) and running dot sums. Included only by the files
// that instantiate it (one per instruction set); everything here has internal linkage and uses
// nothing from the standard library, so no function compiled for one instruction set can stand in
// for another's at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/tall_recurrence/ntt_lanes.hpp"

namespace brickpaths::detail {
namespace {

template <class V>
struct NttAlgorithms {
    using Lanes = typename V::Lanes;
    using Modulus = typename V::Modulus;
    using Constant = typename V::Constant;

    // The butterflies keep their values below 4p (Harvey's lazy
    // reduction): a value below 4p < 2^52 is a valid input of Shoup's
    // product, whose result below 2p needs no correction; a last pass
    // brings every value below p. Between a transform's first and last
    // pass the cells hold the kernel's own form of each value (load_raw,
    // store_raw), which a kernel whose form differs from the stored words
    // converts only then.
    template <bool first_stage>
    static void forward_stage(NttCell* a, std::size_t m, std::size_t t, std::size_t first_block,
                              std::size_t end_block, std::size_t offset, const NttConstant* roots,
                              const Modulus& mod, const Lanes& p2) {
        for (std::size_t i = first_block; i < end_block; ++i) {
            const Constant w = V::constant(roots[m + i], mod);
            NttCell* low = a + (2 * i * t - offset);
            NttCell* high = low + t;
            for (std::size_t j = 0; j < t; ++j) {
                Lanes u = first_stage ? V::load(low[j]) : V::load_raw(low[j]);
                u = V::min(u, V::raw_sub(u, p2));
                const Lanes v =
                    V::shoup_lazy(first_stage ? V::load(high[j]) : V::load_raw(high[j]), w, mod);
                V::store_raw(low[j], V::raw_add(u, v));
                V::store_raw(high[j], V::raw_sub(V::raw_add(u, p2), v));
            }
        }
    }

    // Cells a core's L2 cache holds with room for the roots: once a stage's
    // blocks are no larger, the stages after it run a chunk at a time, so
    // that a transform past the caches streams from memory once for those
    // stages rather than once a stage.
    static constexpr std::size_t chunk_cells = 4096;

    // The stages from m_from blocks on, over blocks from m / 2 on at stage m
    // where first_block_of is 1 (the upper half); returns whether any ran
    // (leaving the cells in the kernel's own form).
    static bool forward_stages(NttCell* a, std::size_t size, std::size_t first_block_of,
                               std::size_t offset, std::size_t m_from, const NttConstant* roots,
                               const Modulus& mod) {
        const Lanes p2 = V::raw_add(mod.p, mod.p);
        std::size_t t = size / (2 * m_from);
        std::size_t m = m_from;
        bool first = true;
        auto stage = [&](std::size_t at, std::size_t half_block, std::size_t begin, std::size_t end,
                         bool is_first) {
            if (is_first) {
                forward_stage<true>(a, at, half_block, begin, end, offset, roots, mod, p2);
            } else {
                forward_stage<false>(a, at, half_block, begin, end, offset, roots, mod, p2);
            }
        };
        for (; m < size && 2 * t > chunk_cells; m *= 2, t /= 2) {
            stage(m, t, first_block_of == 0 ? 0 : m / 2, m, first);
            first = false;
        }
        if (m >= size) return !first;
        const std::size_t blocks = chunk_cells / (2 * t);
        for (std::size_t begin = first_block_of == 0 ? 0 : m / 2; begin < m; begin += blocks) {
            std::size_t low = begin;
            std::size_t high = begin + blocks < m ? begin + blocks : m;
            bool is_first = first;
            for (std::size_t at = m, half_block = t; at < size; at *= 2, half_block /= 2) {
                stage(at, half_block, low, high, is_first);
                is_first = false;
                low *= 2;
                high *= 2;
            }
        }
        return true;
    }

    // Values below 4p brought below p, and stored.
    template <bool raw>
    static void reduce_from_4p(NttCell* a, std::size_t count, const Modulus& mod) {
        const Lanes p2 = V::raw_add(mod.p, mod.p);
        for (std::size_t i = 0; i < count; ++i) {
            Lanes x = raw ? V::load_raw(a[i]) : V::load(a[i]);
            x = V::min(x, V::raw_sub(x, p2));
            V::store(a[i], V::min(x, V::raw_sub(x, mod.p)));
        }
    }

    static void forward(NttCell* a, std::size_t size, const NttConstant* roots,
                        const NttPrimes& primes) {
        const Modulus mod = V::modulus(primes);
        if (forward_stages(a, size, 0, 0, 1, roots, mod)) {
            reduce_from_4p<true>(a, size, mod);
        } else {
            reduce_from_4p<false>(a, size, mod);
        }
    }

    template <bool first_stage>
    static void inverse_stage(NttCell* a, std::size_t m, std::size_t t, std::size_t first_block,
                              std::size_t end_block, const NttConstant* inverse_roots,
                              const Modulus& mod, const Lanes& p2) {
        for (std::size_t i = first_block; i < end_block; ++i) {
            const Constant w = V::constant(inverse_roots[m + i], mod);
            NttCell* low = a + 2 * i * t;
            NttCell* high = low + t;
            for (std::size_t j = 0; j < t; ++j) {
                const Lanes u = first_stage ? V::load(low[j]) : V::load_raw(low[j]);
                const Lanes v = first_stage ? V::load(high[j]) : V::load_raw(high[j]);
                const Lanes sum = V::raw_add(u, v);
                V::store_raw(low[j], V::min(sum, V::raw_sub(sum, p2)));
                V::store_raw(high[j], V::shoup_lazy(V::raw_sub(V::raw_add(u, p2), v), w, mod));
            }
        }
    }

    static void inverse(NttCell* a, std::size_t size, const NttConstant* inverse_roots,
                        const NttConstant* scale, const NttPrimes& primes) {
        // Values below 2p between the stages, as in forward. The stages of
        // blocks up to a chunk run a chunk at a time, the rest across the
        // whole; the last pass reduces each value, or scales it.
        const Modulus mod = V::modulus(primes);
        const Lanes p = mod.p;
        const Lanes p2 = V::raw_add(p, p);
        auto stage = [&](std::size_t m, std::size_t t, std::size_t begin, std::size_t end,
                         bool first) {
            if (first) {
                inverse_stage<true>(a, m, t, begin, end, inverse_roots, mod, p2);
            } else {
                inverse_stage<false>(a, m, t, begin, end, inverse_roots, mod, p2);
            }
        };
        const std::size_t chunk = size < chunk_cells ? size : chunk_cells;
        std::size_t m = size / 2;
        std::size_t t = 1;
        bool raw = false;
        if (m >= 1) {
            for (std::size_t from = 0; from < size; from += chunk) {
                bool first = true;
                for (std::size_t at = size / 2, half_block = 1; at >= 1 && 2 * half_block <= chunk;
                     at /= 2, half_block *= 2) {
                    stage(at, half_block, from / (2 * half_block),
                          (from + chunk) / (2 * half_block), first);
                    first = false;
                }
            }
            raw = true;
            while (m >= 1 && 2 * t <= chunk) {
                m /= 2;
                t *= 2;
            }
        }
        for (; m >= 1; m /= 2, t *= 2) stage(m, t, 0, m, false);
        if (scale != nullptr) {
            const Constant c = V::constant(*scale, mod);
            for (std::size_t i = 0; i < size; ++i) {
                const Lanes x = raw ? V::load_raw(a[i]) : V::load(a[i]);
                V::store(a[i], V::shoup(x, c, mod));
            }
            return;
        }
        for (std::size_t i = 0; i < size; ++i) {
            const Lanes x = raw ? V::load_raw(a[i]) : V::load(a[i]);
            V::store(a[i], V::min(x, V::raw_sub(x, p)));
        }
    }

    static void forward_upper(NttCell* a, std::size_t half, const NttConstant* roots,
                              const NttPrimes& primes) {
        // The stages of the transform of size 2 half from the second on,
        // over the blocks of its upper half only; the first stage leaves a
        // polynomial of degree below half as it is in both halves.
        const Modulus mod = V::modulus(primes);
        if (half >= 2 && forward_stages(a, 2 * half, 1, half, 2, roots, mod)) {
            reduce_from_4p<true>(a, half, mod);
        } else {
            reduce_from_4p<false>(a, half, mod);
        }
    }

    static void scale(NttCell* a, std::size_t count, const NttConstant& c,
                      const NttPrimes& primes) {
        const Modulus mod = V::modulus(primes);
        const Constant w = V::constant(c, mod);
        for (std::size_t i = 0; i < count; ++i) V::store(a[i], V::shoup(V::load(a[i]), w, mod));
    }

    static void multiply(NttCell* a, const NttCell* b, std::size_t count, const NttConstant& scale,
                         const NttPrimes& primes) {
        const Modulus mod = V::modulus(primes);
        const Constant s = V::constant(scale, mod);
        for (std::size_t i = 0; i < count; ++i) {
            V::store(a[i], V::shoup(V::montgomery(V::load(a[i]), V::load(b[i]), mod), s, mod));
        }
    }

    static void halve(NttCell* p_hat, NttCell* q_hat, std::size_t half, bool odd,
                      const NttConstant* inverse_roots, const NttConstant& q_scale,
                      const NttConstant& p_scale, const NttPrimes& primes) {
        const Modulus mod = V::modulus(primes);
        const Constant qs = V::constant(q_scale, mod);
        const Constant ps = V::constant(p_scale, mod);
        for (std::size_t m = 0; m < half; ++m) {
            const Lanes a0 = V::load(p_hat[2 * m]);
            const Lanes a1 = V::load(p_hat[2 * m + 1]);
            const Lanes b0 = V::load(q_hat[2 * m]);
            const Lanes b1 = V::load(q_hat[2 * m + 1]);
            // At the root w of position 2m and -w of 2m + 1: Q(w)Q(-w), and
            // U(w) = P(w)Q(-w), U(-w) = P(-w)Q(w).
            V::store(q_hat[m], V::shoup(V::montgomery(b0, b1, mod), qs, mod));
            const Lanes u0 = V::montgomery(a0, b1, mod);
            const Lanes u1 = V::montgomery(a1, b0, mod);
            Lanes folded;
            if (odd) {
                folded =
                    V::shoup(V::sub(u0, u1, mod), V::constant(inverse_roots[half + m], mod), mod);
            } else {
                folded = V::add(u0, u1, mod);
            }
            V::store(p_hat[m], V::shoup(folded, ps, mod));
        }
    }

    static void running_row(NttCell* out, const NttCell* from, std::size_t count,
                            const NttPrimes& primes) {
        const Modulus p = V::modulus(primes);
        Lanes left = V::zero();
        Lanes next = count > 0 ? V::load(from[0]) : V::zero();
        for (std::size_t i = 0; i < count; ++i) {
            const Lanes current = next;
            next = V::load(from[i + 1]);
            left = V::add(left, V::add(current, next, p), p);
            V::store(out[i], left);
        }
    }

    static void running_row_backward(NttCell* out, const NttCell* from, std::size_t count,
                                     const NttPrimes& primes) {
        const Modulus p = V::modulus(primes);
        Lanes left = V::zero();
        Lanes next = count > 0 ? V::load(from[count]) : V::zero();
        for (std::size_t i = count; i-- > 0;) {
            const Lanes current = V::load(from[i]);
            left = V::add(left, V::add(current, next, p), p);
            next = current;
            V::store(out[i], left);
        }
    }

    static NttCell dot(const NttCell* a, const NttCell* b, std::size_t count,
                       const NttPrimes& primes) {
        const Modulus mod = V::modulus(primes);
        typename V::DotSum sum = V::dot_start();
        constexpr std::size_t block = 1024;  // the 52-bit halves of as many products fit 64 bits
        for (std::size_t from = 0; from < count; from += block) {
            const std::size_t to = from + block < count ? from + block : count;
            Lanes low = V::zero();
            Lanes high = V::zero();
            for (std::size_t i = from; i < to; ++i)
                V::dot_add(low, high, V::load(a[i]), V::load(b[i]), mod);
            V::dot_fold(sum, low, high, mod);
        }
        return V::dot_finish(sum, mod);
    }

    // The polynomials of the column transfer (see ColumnTransfer) at each
    // point z: A(z)^k for k up to n is r0 + r1 A + r2 A^2 with r = x^k
    // modulo A's characteristic polynomial x^3 - c2 x^2 - c1 x - c0 (c2 = 1
    // - 2z, c1 = -2z - z^2, c0 = z^2), so each u A^k v is three products of
    // r with u v, u A v and u A^2 v. The powers x^(2^i) are squared once and
    // shared by every exponent (right to left), and the sources' sums step
    // from the last column down by one multiplication by x each.
    struct CubicRemainder {
        Lanes r0, r1, r2;
    };

    // Arithmetic at one point z, in Montgomery's form: its lanes, and the
    // remainders modulo the characteristic polynomial there (x^3 and x^4
    // reduced: c and d).
    struct PointRing {
        Modulus mod;
        Lanes one, z;
        Lanes c0, c1, c2, d0, d1, d2;

        PointRing(Modulus m, Lanes one_form, Lanes point) : mod(m), one(one_form), z(point) {
            const Lanes z2 = mul(z, z);
            c2 = minus(one, plus(z, z));
            c1 = minus(V::zero(), plus(plus(z, z), z2));
            c0 = z2;
            d2 = plus(mul(c2, c2), c1);
            d1 = plus(mul(c2, c1), c0);
            d0 = mul(c2, c0);
        }
        Lanes mul(Lanes a, Lanes b) const { return V::montgomery(a, b, mod); }
        Lanes plus(Lanes a, Lanes b) const { return V::add(a, b, mod); }
        Lanes minus(Lanes a, Lanes b) const { return V::sub(a, b, mod); }

        // s0 + s1 x + s2 x^2 + s3 x^3 + s4 x^4 reduced.
        CubicRemainder reduce(Lanes s0, Lanes s1, Lanes s2, Lanes s3, Lanes s4) const {
            return {plus(s0, plus(mul(s3, c0), mul(s4, d0))),
                    plus(s1, plus(mul(s3, c1), mul(s4, d1))),
                    plus(s2, plus(mul(s3, c2), mul(s4, d2)))};
        }
        CubicRemainder product(const CubicRemainder& a, const CubicRemainder& b) const {
            return reduce(mul(a.r0, b.r0), plus(mul(a.r0, b.r1), mul(a.r1, b.r0)),
                          plus(plus(mul(a.r0, b.r2), mul(a.r1, b.r1)), mul(a.r2, b.r0)),
                          plus(mul(a.r1, b.r2), mul(a.r2, b.r1)), mul(a.r2, b.r2));
        }
        CubicRemainder square(const CubicRemainder& a) const {
            const Lanes r01 = mul(a.r0, a.r1);
            const Lanes r02 = mul(a.r0, a.r2);
            const Lanes r12 = mul(a.r1, a.r2);
            return reduce(mul(a.r0, a.r0), plus(r01, r01), plus(plus(r02, r02), mul(a.r1, a.r1)),
                          plus(r12, r12), mul(a.r2, a.r2));
        }
        // x times a remainder: x^3 = c2 x^2 + c1 x + c0.
        CubicRemainder times_x(const CubicRemainder& a) const {
            return {mul(a.r2, c0), plus(a.r0, mul(a.r2, c1)), plus(a.r1, mul(a.r2, c2))};
        }
    };

    // The four remainders of x^e for the plan's exponents, and z^e for its
    // two: the exponents taken by squarings share them, right to left (an
    // accumulator still 1 is copied); the others step up by x from one of
    // them.
    static void point_powers(const PointRing& ring, const ColumnPowers& plan,
                             CubicRemainder cubic[4], Lanes z_acc[2]) {
        constexpr std::size_t by_squarings = ColumnPowers::by_squarings;
        CubicRemainder power{V::zero(), ring.one, V::zero()};  // x^(2^bit)
        Lanes z_power = ring.z;
        bool cubic_one[4] = {true, true, true, true};
        bool z_one[2] = {true, true};
        for (std::size_t e = 0; e < 4; ++e)
            cubic[e] = CubicRemainder{ring.one, V::zero(), V::zero()};
        z_acc[0] = z_acc[1] = ring.one;
        for (std::uint64_t bit = 1; bit != 0 && bit <= plan.widest; bit <<= 1) {
            for (std::size_t e = 0; e < 4; ++e) {
                if (plan.from[e] != by_squarings || (plan.exponents[e] & bit) == 0) continue;
                cubic[e] = cubic_one[e] ? power : ring.product(cubic[e], power);
                cubic_one[e] = false;
            }
            for (std::size_t e = 0; e < 2; ++e) {
                if ((plan.z_exponents[e] & bit) == 0) continue;
                z_acc[e] = z_one[e] ? z_power : ring.mul(z_acc[e], z_power);
                z_one[e] = false;
            }
            if ((bit << 1) <= plan.widest) {
                power = ring.square(power);
                z_power = ring.mul(z_power, z_power);
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t e = plan.order[k];
            if (plan.from[e] == by_squarings) continue;
            cubic[e] = cubic[plan.from[e]];
            for (std::uint64_t step = 0; step < plan.steps[e]; ++step)
                cubic[e] = ring.times_x(cubic[e]);
        }
    }

    // A vector v, its images A v and A^2 v at the point: A v = (z v1, v1 -
    // v0 - z v1 - 2 z v2, v1 - v0 - z v2).
    struct Moments {
        Lanes v[3][3];  // v[k][u]: component u of A^k v

        Moments(const PointRing& ring, Lanes v0, Lanes v1, Lanes v2) {
            v[0][0] = v0;
            v[0][1] = v1;
            v[0][2] = v2;
            for (std::size_t k = 1; k < 3; ++k) {
                const Lanes zv1 = ring.mul(ring.z, v[k - 1][1]);
                const Lanes zv2 = ring.mul(ring.z, v[k - 1][2]);
                const Lanes base = ring.minus(v[k - 1][1], v[k - 1][0]);
                v[k][0] = zv1;
                v[k][1] = ring.minus(ring.minus(base, zv1), ring.plus(zv2, zv2));
                v[k][2] = ring.minus(base, zv2);
            }
        }
        // u A^k v from the remainder r of x^k.
        Lanes form(const PointRing& ring, const CubicRemainder& r, std::size_t u) const {
            return ring.plus(ring.plus(ring.mul(r.r0, v[0][u]), ring.mul(r.r1, v[1][u])),
                             ring.mul(r.r2, v[2][u]));
        }
    };

    static void column_transfer(NttCell* values, NttCell* numerators, std::size_t count,
                                const ColumnTransfer& t, const NttCell* weights,
                                const NttCell& r_squared_cell, const NttPrimes& primes) {
        const Modulus mod = V::modulus(primes);
        const Lanes r_squared = V::load(r_squared_cell);
        NttCell one_cell;
        for (std::size_t l = 0; l < ntt_lanes; ++l) one_cell.lane[l] = 1;
        const Lanes plain_one = V::load(one_cell);
        const Lanes one = V::montgomery(plain_one, r_squared, mod);  // Montgomery's form of 1
        const ColumnPowers plan = column_powers(t);
        const std::size_t rho = t.target_row_odd ? 1 : 2;
        for (std::size_t i = 0; i < count; ++i) {
            const PointRing ring(mod, one, V::montgomery(V::load(values[i]), r_squared, mod));
            CubicRemainder cubic[4];
            Lanes z_acc[2];
            point_powers(ring, plan, cubic, z_acc);
            const Lanes minus_one = ring.minus(V::zero(), one);
            const Moments e2(ring, V::zero(), one, V::zero());
            const Moments j(ring, V::zero(), minus_one, t.source_row_odd ? minus_one : V::zero());
            const Lanes h = e2.form(ring, cubic[0], 2);
            const Lanes xh = e2.form(ring, cubic[1], rho);
            // The sources from the last column down: G_y = e3 A^(n - y) j
            // and Xs_y = rho A^(m - 1 - y) j, each times the source's
            // weight and z^(y - last).
            Lanes sum_g = V::zero();
            Lanes sum_xs = V::zero();
            Lanes z_step = one;
            CubicRemainder g_power = cubic[2];
            CubicRemainder xs_power = cubic[3];
            for (std::uint64_t y = t.last;; --y) {
                Lanes w = z_step;
                if (weights != nullptr)
                    w = ring.mul(w, ring.mul(V::load(weights[y - t.first]), r_squared));
                sum_g = ring.plus(sum_g, ring.mul(w, j.form(ring, g_power, 2)));
                if (y < plan.m) {
                    sum_xs = ring.plus(sum_xs, ring.mul(w, j.form(ring, xs_power, rho)));
                    if (y > t.first) xs_power = ring.times_x(xs_power);
                }
                if (y == t.first) break;
                g_power = ring.times_x(g_power);
                z_step = ring.mul(z_step, z_acc[1]);
            }
            const Lanes numerator =
                ring.mul(z_acc[0], ring.minus(ring.mul(h, sum_xs), ring.mul(xh, sum_g)));
            V::store(values[i], ring.mul(h, plain_one));
            V::store(numerators[i], ring.mul(numerator, plain_one));
        }
    }

    static void transfer_terms(NttCell* odd, const NttCell* leaving, std::size_t n,
                               std::size_t count, NttCell* terms, const NttPrimes& primes) {
        const Modulus p = V::modulus(primes);
        constexpr std::size_t block = 1024;
        for (std::size_t t = 0; t < count; ++t) {
            typename V::DotSum sum = V::dot_start();
            Lanes low = V::zero();
            Lanes high = V::zero();
            if (t == 0) {
                for (std::size_t y = 0; y < n; ++y) {
                    V::dot_add(low, high, V::load(leaving[y]), V::load(odd[y]), p);
                    if ((y + 1) % block == 0) {
                        V::dot_fold(sum, low, high, p);
                        low = high = V::zero();
                    }
                }
            } else {
                // Even cell y (columns 1..n-1) takes its left neighbour and
                // odd cells y and y + 1; the new odd cell y its left neighbour
                // and even cells y - 1 and y. The two running sums are
                // independent chains, interleaved, and odd cell y is read for
                // the last time just before it is overwritten.
                Lanes even_before = V::zero();
                Lanes left = V::zero();
                Lanes current = V::load(odd[0]);
                for (std::size_t y = 0; y < n; ++y) {
                    Lanes even = V::zero();
                    Lanes next = V::zero();
                    if (y + 1 < n) {
                        next = V::load(odd[y + 1]);
                        even = V::add(even_before, V::add(current, next, p), p);
                    }
                    left = V::add(left, V::add(even_before, even, p), p);
                    V::store(odd[y], left);
                    V::dot_add(low, high, V::load(leaving[y]), left, p);
                    if ((y + 1) % block == 0) {
                        V::dot_fold(sum, low, high, p);
                        low = high = V::zero();
                    }
                    even_before = even;
                    current = next;
                }
            }
            V::dot_fold(sum, low, high, p);
            terms[t] = V::dot_finish(sum, p);
        }
    }

    // clang-format off
    static constexpr NttKernelTable table{
        V::montgomery_bits, V::uses_companions,
        forward, inverse, forward_upper, scale, multiply, halve,
        running_row, running_row_backward, dot, transfer_terms, column_transfer};
    // clang-format on
};

}  // namespace
}  // namespace brickpaths::detail
