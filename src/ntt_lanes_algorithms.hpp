// The kernels of ntt_lanes.hpp written once over a lane-vector type V that
// supplies load, store, add, sub, shoup, montgomery, running dot sums and
// zero. Included only by the files that instantiate it (one per instruction
// set); everything here has internal linkage and uses nothing from the
// standard library, so no function compiled for one instruction set can
// stand in for another's at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ntt_lanes.hpp"

namespace brickpaths::detail {
namespace {

template <class V>
struct NttAlgorithms {
    using Lanes = typename V::Lanes;

    // The butterflies keep their values below 4p (Harvey's lazy
    // reduction): a value below 4p < 2^52 is a valid input of Shoup's
    // product, whose result below 2p needs no correction; a last pass
    // brings every value below p.
    static void forward_stages(NttCell* a, std::size_t size, std::size_t first_block_of,
                               std::size_t offset, std::size_t m_from, const NttConstant* roots,
                               const Lanes& p) {
        const Lanes p2 = V::raw_add(p, p);
        std::size_t t = size / (2 * m_from);
        for (std::size_t m = m_from; m < size; m *= 2, t /= 2) {
            for (std::size_t i = first_block_of == 0 ? 0 : m / 2; i < m; ++i) {
                const Lanes w = V::load(roots[m + i].value);
                const Lanes wq = V::load(roots[m + i].companion);
                NttCell* low = a + (2 * i * t - offset);
                NttCell* high = low + t;
                for (std::size_t j = 0; j < t; ++j) {
                    Lanes u = V::load(low[j]);
                    u = V::min(u, V::raw_sub(u, p2));
                    const Lanes v = V::shoup_lazy(V::load(high[j]), w, wq, p);
                    V::store(low[j], V::raw_add(u, v));
                    V::store(high[j], V::raw_sub(V::raw_add(u, p2), v));
                }
            }
        }
    }

    // Values below 4p brought below p.
    static void reduce_from_4p(NttCell* a, std::size_t count, const Lanes& p) {
        const Lanes p2 = V::raw_add(p, p);
        for (std::size_t i = 0; i < count; ++i) {
            Lanes x = V::load(a[i]);
            x = V::min(x, V::raw_sub(x, p2));
            V::store(a[i], V::min(x, V::raw_sub(x, p)));
        }
    }

    static void forward(NttCell* a, std::size_t size, const NttConstant* roots,
                        const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        forward_stages(a, size, 0, 0, 1, roots, p);
        reduce_from_4p(a, size, p);
    }

    static void inverse(NttCell* a, std::size_t size, const NttConstant* inverse_roots,
                        const NttPrimes& primes) {
        // Values below 2p between the stages, as in forward.
        const Lanes p = V::load(primes.p);
        const Lanes p2 = V::raw_add(p, p);
        std::size_t t = 1;
        for (std::size_t m = size / 2; m >= 1; m /= 2, t *= 2) {
            for (std::size_t i = 0; i < m; ++i) {
                const Lanes w = V::load(inverse_roots[m + i].value);
                const Lanes wq = V::load(inverse_roots[m + i].companion);
                NttCell* low = a + 2 * i * t;
                NttCell* high = low + t;
                for (std::size_t j = 0; j < t; ++j) {
                    const Lanes u = V::load(low[j]);
                    const Lanes v = V::load(high[j]);
                    const Lanes sum = V::raw_add(u, v);
                    V::store(low[j], V::min(sum, V::raw_sub(sum, p2)));
                    V::store(high[j], V::shoup_lazy(V::raw_sub(V::raw_add(u, p2), v), w, wq, p));
                }
            }
        }
        for (std::size_t i = 0; i < size; ++i) {
            const Lanes x = V::load(a[i]);
            V::store(a[i], V::min(x, V::raw_sub(x, p)));
        }
    }

    static void forward_upper(NttCell* a, std::size_t half, const NttConstant* roots,
                              const NttPrimes& primes) {
        // The stages of the transform of size 2 half from the second on,
        // over the blocks of its upper half only; the first stage leaves a
        // polynomial of degree below half as it is in both halves.
        const Lanes p = V::load(primes.p);
        if (half >= 2) forward_stages(a, 2 * half, 1, half, 2, roots, p);
        reduce_from_4p(a, half, p);
    }

    static void scale(NttCell* a, std::size_t count, const NttConstant& c,
                      const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        const Lanes w = V::load(c.value);
        const Lanes wq = V::load(c.companion);
        for (std::size_t i = 0; i < count; ++i) V::store(a[i], V::shoup(V::load(a[i]), w, wq, p));
    }

    static void multiply(NttCell* a, const NttCell* b, std::size_t count, const NttConstant& scale,
                         const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        const Lanes pinv = V::load(primes.pinv);
        const Lanes s = V::load(scale.value);
        const Lanes sq = V::load(scale.companion);
        for (std::size_t i = 0; i < count; ++i) {
            V::store(a[i],
                     V::shoup(V::montgomery(V::load(a[i]), V::load(b[i]), p, pinv), s, sq, p));
        }
    }

    static void halve(NttCell* p_hat, NttCell* q_hat, std::size_t half, bool odd,
                      const NttConstant* inverse_roots, const NttConstant& q_scale,
                      const NttConstant& p_scale, const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        const Lanes pinv = V::load(primes.pinv);
        const Lanes qs = V::load(q_scale.value);
        const Lanes qsq = V::load(q_scale.companion);
        const Lanes ps = V::load(p_scale.value);
        const Lanes psq = V::load(p_scale.companion);
        for (std::size_t m = 0; m < half; ++m) {
            const Lanes a0 = V::load(p_hat[2 * m]);
            const Lanes a1 = V::load(p_hat[2 * m + 1]);
            const Lanes b0 = V::load(q_hat[2 * m]);
            const Lanes b1 = V::load(q_hat[2 * m + 1]);
            // At the root w of position 2m and -w of 2m + 1: Q(w)Q(-w), and
            // U(w) = P(w)Q(-w), U(-w) = P(-w)Q(w).
            V::store(q_hat[m], V::shoup(V::montgomery(b0, b1, p, pinv), qs, qsq, p));
            const Lanes u0 = V::montgomery(a0, b1, p, pinv);
            const Lanes u1 = V::montgomery(a1, b0, p, pinv);
            Lanes folded;
            if (odd) {
                const NttConstant& r = inverse_roots[half + m];
                folded = V::shoup(V::sub(u0, u1, p), V::load(r.value), V::load(r.companion), p);
            } else {
                folded = V::add(u0, u1, p);
            }
            V::store(p_hat[m], V::shoup(folded, ps, psq, p));
        }
    }

    static void running_row(NttCell* out, const NttCell* from, std::size_t count,
                            const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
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
        const Lanes p = V::load(primes.p);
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
        typename V::DotSum sum = V::dot_start();
        constexpr std::size_t block = 1024;  // the 52-bit halves of as many products fit 64 bits
        for (std::size_t from = 0; from < count; from += block) {
            const std::size_t to = from + block < count ? from + block : count;
            Lanes low = V::zero();
            Lanes high = V::zero();
            for (std::size_t i = from; i < to; ++i)
                V::dot_add(low, high, V::load(a[i]), V::load(b[i]));
            V::dot_fold(sum, low, high);
        }
        return V::dot_finish(sum, primes.p);
    }

    static void banded_step(NttCell* out, const NttCell* a1, const NttCell* a2, const NttCell* a3,
                            std::size_t count, const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        const NttCell* a1_left = a1 - 1;
        const NttCell* a2_left = a2 - 1;
        const NttCell* a3_left = a3 - 1;
        for (std::size_t j = 0; j < count; ++j) {
            const Lanes up = V::add(V::load(a1_left[j]), V::load(a3_left[j]), p);
            const Lanes a1j = V::load(a1[j]);
            const Lanes a2j = V::load(a2[j]);
            const Lanes a2l = V::load(a2_left[j]);
            const Lanes down = V::add(V::add(a1j, a1j, p), V::add(a2j, V::add(a2l, a2l, p), p), p);
            V::store(out[j], V::sub(up, down, p));
        }
    }

    static void banded_values(NttCell* values, std::size_t count, std::uint64_t n,
                              const NttCell& r_squared_cell, const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        const Lanes pinv = V::load(primes.pinv);
        const Lanes r_squared = V::load(r_squared_cell);
        auto mul = [&](Lanes a, Lanes b) { return V::montgomery(a, b, p, pinv); };
        auto plus = [&](Lanes a, Lanes b) { return V::add(a, b, p); };
        Lanes one_lanes = V::zero();
        {
            NttCell one;
            for (std::size_t l = 0; l < ntt_lanes; ++l) one.lane[l] = 1;
            one_lanes = V::load(one);
        }
        const Lanes one = mul(one_lanes, r_squared);  // 1 in Montgomery's form, R mod p
        const Lanes two = plus(one, one);
        const Lanes three = plus(two, one);
        int top = 63;
        while (top > 0 && ((n >> top) & 1) == 0) --top;
        for (std::size_t i = 0; i < count; ++i) {
            const Lanes x = mul(V::load(values[i]), r_squared);
            // lambda^3 = c2 lambda^2 + c1 lambda + c0, and lambda^4 likewise.
            const Lanes c2 = V::sub(x, two, p);
            const Lanes c1 = V::sub(V::zero(), plus(one, plus(x, x)), p);
            const Lanes c0 = x;
            const Lanes d2 = plus(mul(c2, c2), c1);
            const Lanes d1 = plus(mul(c2, c1), c0);
            const Lanes d0 = mul(c2, c0);
            // r = lambda^e modulo the cubic, e the leading bits of n.
            Lanes r0 = one;
            Lanes r1 = V::zero();
            Lanes r2 = V::zero();
            for (int bit = top; bit >= 0; --bit) {
                const Lanes s0 = mul(r0, r0);
                const Lanes r01 = mul(r0, r1);
                const Lanes s1 = plus(r01, r01);
                const Lanes r02 = mul(r0, r2);
                const Lanes s2 = plus(plus(r02, r02), mul(r1, r1));
                const Lanes r12 = mul(r1, r2);
                const Lanes s3 = plus(r12, r12);
                const Lanes s4 = mul(r2, r2);
                r2 = plus(s2, plus(mul(s3, c2), mul(s4, d2)));
                r1 = plus(s1, plus(mul(s3, c1), mul(s4, d1)));
                r0 = plus(s0, plus(mul(s3, c0), mul(s4, d0)));
                if ((n >> bit) & 1) {
                    const Lanes t = r2;
                    r2 = plus(r1, mul(t, c2));
                    r1 = plus(r0, mul(t, c1));
                    r0 = mul(t, c0);
                }
            }
            // a_n = r1 a_1 + r2 a_2 (a_0 = 0), back from Montgomery's form.
            const Lanes a2 = V::sub(mul(x, x), mul(three, x), p);
            V::store(values[i], mul(plus(mul(r1, x), mul(r2, a2)), one_lanes));
        }
    }

    static void transfer_terms(NttCell* odd, const NttCell* leaving, std::size_t n,
                               std::size_t count, NttCell* terms, const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        constexpr std::size_t block = 1024;
        for (std::size_t t = 0; t < count; ++t) {
            typename V::DotSum sum = V::dot_start();
            Lanes low = V::zero();
            Lanes high = V::zero();
            if (t == 0) {
                for (std::size_t y = 0; y < n; ++y) {
                    V::dot_add(low, high, V::load(leaving[y]), V::load(odd[y]));
                    if ((y + 1) % block == 0) {
                        V::dot_fold(sum, low, high);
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
                    V::dot_add(low, high, V::load(leaving[y]), left);
                    if ((y + 1) % block == 0) {
                        V::dot_fold(sum, low, high);
                        low = high = V::zero();
                    }
                    even_before = even;
                    current = next;
                }
            }
            V::dot_fold(sum, low, high);
            terms[t] = V::dot_finish(sum, primes.p);
        }
    }

    static constexpr NttKernelTable table{
        forward,  inverse,     forward_upper, scale,
        multiply, halve,       running_row,   running_row_backward,
        dot,      banded_step, banded_values, transfer_terms};
};

}  // namespace
}  // namespace brickpaths::detail
