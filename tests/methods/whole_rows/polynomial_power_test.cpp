#include "methods/whole_rows/polynomial_power.hpp"

#include <gtest/gtest.h>

#include <random>

namespace brickpaths {
namespace {

// x^k mod P by k shifts, each folding the top coefficient back down.
Poly shifted_power(std::uint64_t k, const Poly& modulus) {
    const std::size_t n = modulus.size() - 1;
    Poly result(n);
    result[0] = 1;
    for (std::uint64_t step = 0; step < k; ++step) {
        const mpz_class top = result[n - 1];
        for (std::size_t i = n - 1; i > 0; --i) result[i] = result[i - 1];
        result[0] = 0;
        for (std::size_t j = 0; j < n; ++j) result[j] -= top * modulus[j];
    }
    return result;
}

Poly random_monic(std::size_t n, long spread, std::mt19937& random) {
    Poly modulus(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        modulus[i] =
            static_cast<long>(random() % static_cast<unsigned long>(2 * spread + 1)) - spread;
    }
    modulus[n] = 1;
    return modulus;
}

// Both reductions against the plain shifts, on moduli with coefficients of
// either sign and sizes from a bit to a few limbs (so that products carry
// and borrow across the packed slots), and on every exponent up to 70 (every
// pattern of squarings and shifts).
TEST(PolynomialPower, BothReductionsEqualTheShifts) {
    std::mt19937 random(11);
    for (const std::size_t n : {1u, 2u, 3u, 7u, 16u}) {
        for (const long spread : {1L, 1000L, 1L << 30}) {
            Poly modulus = random_monic(n, spread, random);
            if (spread == 1L << 30) {
                for (mpz_class& c : modulus) c *= c * c;  // up to 90 bits
                modulus[n] = 1;
            }
            for (std::uint64_t k = 0; k <= 70; ++k) {
                const Poly expected = shifted_power(k, modulus);
                EXPECT_EQ(power_of_x_mod(k, modulus, {}, PowerReduction::term_by_term), expected)
                    << "n=" << n << " k=" << k;
                EXPECT_EQ(power_of_x_mod(k, modulus, {}, PowerReduction::series), expected)
                    << "n=" << n << " k=" << k;
            }
        }
    }
}

// Far exponents, where the coefficients reach thousands of limbs: the two
// reductions share only the packed products.
TEST(PolynomialPower, ReductionsAgreeOnLargePowers) {
    std::mt19937 random(12);
    for (const std::size_t n : {5u, 40u}) {
        const Poly modulus = random_monic(n, 9, random);
        const std::uint64_t k = 54321;
        EXPECT_EQ(power_of_x_mod(k, modulus, {}, PowerReduction::term_by_term),
                  power_of_x_mod(k, modulus, {}, PowerReduction::series))
            << "n=" << n;
    }
}

}  // namespace
}  // namespace brickpaths
