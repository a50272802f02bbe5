// Division by a reciprocal against GMP's own, exactly.
#include "numeric/reciprocal_division.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

namespace brickpaths {
namespace {

// Random dividends and divisors of 1 to 3 x 10^5 bits, precisions from just
// past the guard bits to past the divisor's size, 1 and 4 threads, with
// threaded products from operands of 64 limbs; and the dividends at a
// chunk's edges: a multiple of d, one less, and d - 1.
TEST(ReciprocalDivision, EqualsGmpsQuotientAndRemainder) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(11);
    for (const mp_bitcnt_t d_bits : {1u, 64u, 65u, 1000u, 100000u}) {
        for (const mp_bitcnt_t x_bits : {1u, 500u, 70000u, 300000u}) {
            for (const mp_bitcnt_t precision : {65u, 200u, 5000u, 150000u}) {
                // A chunk of the quotient a step: a few thousand steps at most.
                if (x_bits / (precision - detail::guard_bits) > 3000) continue;
                mpz_class d = random.get_z_bits(d_bits);
                if (d == 0) d = 1;
                const mpz_class r = detail::reciprocal(d, precision);
                const mpz_class multiple = d * random.get_z_bits(x_bits);
                for (const mpz_class& x :
                     {mpz_class(random.get_z_bits(x_bits)), multiple,
                      multiple == 0 ? mpz_class(0) : mpz_class(multiple - 1), mpz_class(d - 1)}) {
                    for (const unsigned threads : {1u, 4u}) {
                        mpz_class q;
                        mpz_class rest;
                        detail::divide_by_reciprocal(x, d, r, precision, threads, 64, q, rest);
                        EXPECT_EQ(q, x / d) << d_bits << " " << x_bits << " " << precision;
                        EXPECT_EQ(rest, x % d) << d_bits << " " << x_bits << " " << precision;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace brickpaths
