/*
 * Long division in large base-2^chunk digits: a reciprocal of the divisor, computed once by a real
 * division, turns each quotient digit into a multiplication. The main loop estimates a digit from
 * leading bits, has it corrected to the exact one, and carries the partial remainder into the next
 * round.
 */
#include "numeric/reciprocal_division.hpp"

#include <algorithm>
#include <utility>

#include "numeric/threaded_product.hpp"

namespace brickpaths::detail {

void settle(const mpz_class& x, const mpz_class& d, mpz_class& q, mpz_class& remainder,
            unsigned threads, std::size_t from_limbs) {
    remainder = x - multiply_on_threads(q, d, threads, from_limbs);
    // An estimate off by three is mended in three passes and returns on the fourth; one off by
    // four or more reaches the full division below.
    for (int step = 0; step < 4; ++step) {
        if (remainder < 0) {
            q -= 1;
            remainder += d;
        } else if (remainder >= d) {
            q += 1;
            remainder -= d;
        } else {
            return;
        }
    }
    mpz_tdiv_qr(q.get_mpz_t(), remainder.get_mpz_t(), x.get_mpz_t(), d.get_mpz_t());
}

mpz_class reciprocal(const mpz_class& d, mp_bitcnt_t precision) {
    mpz_class r;
    // From zero, one set bit gives the power of two: d = 5 with precision 4 gives 2^7 / 5 = 25.
    mpz_setbit(r.get_mpz_t(), mpz_sizeinbase(d.get_mpz_t(), 2) + precision);
    mpz_tdiv_q(r.get_mpz_t(), r.get_mpz_t(), d.get_mpz_t());
    return r;
}

void divide_by_reciprocal(mpz_class x, const mpz_class& d, const mpz_class& r,
                          mp_bitcnt_t precision, unsigned threads, std::size_t from_limbs,
                          mpz_class& quotient, mpz_class& remainder) {
    const mp_bitcnt_t d_bits = mpz_sizeinbase(d.get_mpz_t(), 2);
    const mp_bitcnt_t chunk = precision - guard_bits;
    const mp_bitcnt_t t = d_bits > guard_bits ? d_bits - guard_bits : 0;
    quotient = 0;
    mpz_class part;
    mpz_class top;
    mpz_class low;
    for (;;) {
        const mp_bitcnt_t x_bits = x == 0 ? 0 : mpz_sizeinbase(x.get_mpz_t(), 2);
        if (x < d) {
            remainder = std::move(x);
            return;
        }
        // The part of x whose quotient by d fits in one chunk, x >> k.
        const mp_bitcnt_t k = x_bits - d_bits > chunk ? x_bits - d_bits - chunk : 0;
        // The low k bits must be saved before x is shifted in place.
        mpz_fdiv_r_2exp(low.get_mpz_t(), x.get_mpz_t(), k);
        mpz_fdiv_q_2exp(x.get_mpz_t(), x.get_mpz_t(), k);
        // The estimate: (x >> t) (r >> (precision - used)) >> (used + t)
        // with used = bits(x) - bits(d) + guard_bits, both factors and so
        // the quotient at most one unit low (each factor's error below
        // 2^(1 - guard_bits) of a unit).
        const mp_bitcnt_t part_bits = mpz_sizeinbase(x.get_mpz_t(), 2);
        // No unsigned wrap, since x >= d still holds after the shift.
        const mp_bitcnt_t used = std::min(precision, part_bits - d_bits + guard_bits);
        mpz_fdiv_q_2exp(top.get_mpz_t(), r.get_mpz_t(), precision - used);
        mpz_fdiv_q_2exp(part.get_mpz_t(), x.get_mpz_t(), t);
        part = multiply_on_threads(part, top, threads, from_limbs);
        mpz_fdiv_q_2exp(part.get_mpz_t(), part.get_mpz_t(), used + d_bits - t);
        mpz_class rest;
        settle(x, d, part, rest, threads, from_limbs);
        mpz_mul_2exp(part.get_mpz_t(), part.get_mpz_t(), k);
        quotient += part;
        mpz_mul_2exp(x.get_mpz_t(), rest.get_mpz_t(), k);
        // As rest < d, x is now below d 2^k, so later parts sum to less than 2^k.
        x += low;
    }
}

}  // namespace brickpaths::detail
