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

    static void forward(NttCell* a, std::size_t size, const NttConstant* roots, const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        std::size_t t = size / 2;
        for (std::size_t m = 1; m < size; m *= 2, t /= 2) {
            for (std::size_t i = 0; i < m; ++i) {
                const Lanes w = V::load(roots[m + i].value);
                const Lanes wq = V::load(roots[m + i].companion);
                NttCell* low = a + 2 * i * t;
                NttCell* high = low + t;
                for (std::size_t j = 0; j < t; ++j) {
                    const Lanes u = V::load(low[j]);
                    const Lanes v = V::shoup(V::load(high[j]), w, wq, p);
                    V::store(low[j], V::add(u, v, p));
                    V::store(high[j], V::sub(u, v, p));
                }
            }
        }
    }

    static void inverse(NttCell* a, std::size_t size, const NttConstant* inverse_roots,
                        const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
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
                    V::store(low[j], V::add(u, v, p));
                    V::store(high[j], V::shoup(V::sub(u, v, p), w, wq, p));
                }
            }
        }
    }

    static void multiply(NttCell* a, const NttCell* b, std::size_t count, const NttConstant& scale,
                         const NttPrimes& primes) {
        const Lanes p = V::load(primes.p);
        const Lanes pinv = V::load(primes.pinv);
        const Lanes s = V::load(scale.value);
        const Lanes sq = V::load(scale.companion);
        for (std::size_t i = 0; i < count; ++i) {
            V::store(a[i], V::shoup(V::montgomery(V::load(a[i]), V::load(b[i]), p, pinv), s, sq, p));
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

    static void running_row(NttCell* out, const NttCell* from, std::size_t count, const NttPrimes& primes) {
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

    static NttCell dot(const NttCell* a, const NttCell* b, std::size_t count, const NttPrimes& primes) {
        typename V::DotSum sum = V::dot_start();
        constexpr std::size_t block = 1024;  // the 52-bit halves of as many products fit 64 bits
        for (std::size_t from = 0; from < count; from += block) {
            const std::size_t to = from + block < count ? from + block : count;
            Lanes low = V::zero();
            Lanes high = V::zero();
            for (std::size_t i = from; i < to; ++i) V::dot_add(low, high, V::load(a[i]), V::load(b[i]));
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

    static constexpr NttKernelTable table{forward, inverse, multiply, halve, running_row,
                                          running_row_backward, dot, banded_step};
};

}  // namespace
}  // namespace brickpaths::detail
