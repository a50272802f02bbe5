// The steps that move a pair of Delannoy numbers by one in either index, as
// small rational 2x2 matrices in 128-bit words, and their products of up to
// three, for the binary splitting of pair_steps.hpp.
#pragma once

#include <gmpxx.h>

#include "methods/wide_board/pair_steps.hpp"

namespace brickpaths::delannoy_steps {

using pair_steps::Step;

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// A 2x2 rational matrix [[a, b], [c, d]] / den of a few small factors: the
// products below of up to three steps with entries under 2^34 stay under
// 2^104.
struct Small {
    i128 a, b, c, d, den;
};

// `first`, then `second`.
inline Small then(const Small& first, const Small& second) {
    return {second.a * first.a + second.b * first.c, second.a * first.b + second.b * first.d,
            second.c * first.a + second.d * first.c, second.c * first.b + second.d * first.d,
            second.den * first.den};
}

// One allocation: the magnitude's two limbs written in place, room for a
// third (a step's entries are often scaled once more by a word).
inline mpz_class to_mpz(i128 v) {
    const bool negative = v < 0;
    const auto magnitude = static_cast<u128>(negative ? -v : v);
    mpz_class z;
    static_assert(sizeof(mp_limb_t) == 8, "two limbs hold 128 bits");
    mp_limb_t* limbs = mpz_limbs_write(z.get_mpz_t(), 3);
    limbs[0] = static_cast<mp_limb_t>(magnitude);
    limbs[1] = static_cast<mp_limb_t>(magnitude >> 64);
    const auto size = static_cast<mp_size_t>(limbs[1] != 0 ? 2 : (limbs[0] != 0 ? 1 : 0));
    mpz_limbs_finish(z.get_mpz_t(), negative ? -size : size);
    return z;
}

inline Step to_step(const Small& s) {
    return {{to_mpz(s.a), to_mpz(s.b), to_mpz(s.c), to_mpz(s.d)}, to_mpz(s.den)};
}

// Delannoy numbers D(a, b) = sum over k of 2^k C(a, k) C(b, k), carried as
// pairs (D(a, b), D(a, b - 1)) with D(a, -1) = 0. Each step below moves a
// pair by one in a or b; its rows come from D(a, b) = D(a - 1, b) +
// D(a, b - 1) + D(a - 1, b - 1), the three-term recurrence (b + 1) D(a, b + 1)
// = (2a + 1) D(a, b) + b D(a, b - 1), and the contiguous relation
// (b - a) D(a, b) = b D(a, b - 1) - a D(a - 1, b) of the hypergeometric
// form 2F1(-a, -b; 1; 2). Entries stay below 2^34 for a, b < 2^32.

// (a, b) -> (a + 1, b), a >= 0, b >= 1.
inline Small raise_a(i128 a, i128 b) { return {a + 1 + b, b, b, b - a - 1, a + 1}; }
// (a, b) -> (a, b + 1), a, b >= 0.
inline Small raise_b(i128 a, i128 b) { return {2 * a + 1, b, b + 1, 0, b + 1}; }
// (a, b) -> (a - 1, b), a >= 1.
inline Small lower_a(i128 a, i128 b) { return {a - b, b, b, -(a + b), a}; }
// (a, b) -> (a, b - 1), b >= 1.
inline Small lower_b(i128 a, i128 b) {
    if (b == 1) return {0, 1, 0, 0, 1};
    return {0, b - 1, b, -(2 * a + 1), b - 1};
}

}  // namespace brickpaths::delannoy_steps
