// Division of large numbers by products, which threads share, rather than
// by GMP's division, which they cannot: the decimal text's largest splits.
#pragma once

#include <cstddef>

#include <gmpxx.h>

namespace brickpaths::detail {

// Bits beyond the quotient's in each operand of an estimate, so that the
// estimate is at most one unit low.
inline constexpr mp_bitcnt_t guard_bits = 64;

// The quotient and remainder of x by d > 0, x >= 0, into q and remainder,
// from an estimate q of the quotient: the remainder x - q d by a threaded
// product (multiply_on_threads from `from_limbs`), then q moved by whole
// steps of d. An estimate further off than a few steps goes to
// mpz_tdiv_qr, so the result is exact whatever the estimate.
// Time: one product of d's and q's sizes. Memory: O(size of x).
// Status: ReciprocalDivision.EqualsGmpsQuotientAndRemainder.
void settle(const mpz_class& x, const mpz_class& d, mpz_class& q, mpz_class& remainder,
            unsigned threads, std::size_t from_limbs);

// floor(2^(bits(d) + precision) / d) for d > 0: one more bit than precision.
// Time: one GMP division. Memory: O(bits(d) + precision).
// Status: through ReciprocalDivision.EqualsGmpsQuotientAndRemainder.
mpz_class reciprocal(const mpz_class& d, mp_bitcnt_t precision);

// floor(x / d) and x mod d for x >= 0 and d > 0, given r = reciprocal(d,
// precision) with precision > guard_bits: the quotient in chunks of
// precision - guard_bits bits from the top, each the top bits of the
// dividend times the top bits of r (at most one unit low, then settled), so
// that the work is products.
// Time: about bits(quotient) / (precision - guard_bits) products of d's size.
// Memory: O(size of x).
// Status: ReciprocalDivision.EqualsGmpsQuotientAndRemainder (random sizes,
//         precisions and threads, and the values at a chunk's edges).
void divide_by_reciprocal(mpz_class x, const mpz_class& d, const mpz_class& r,
                          mp_bitcnt_t precision, unsigned threads, std::size_t from_limbs,
                          mpz_class& quotient, mpz_class& remainder);

}  // namespace brickpaths::detail
