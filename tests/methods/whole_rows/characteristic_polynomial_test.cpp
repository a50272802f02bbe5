#include "methods/whole_rows/characteristic_polynomial.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "methods/whole_rows/faddeev_leverrier.hpp"
#include "methods/whole_rows/whole_rows.hpp"

namespace brickpaths {
namespace {

testing::DenseMatrix dense(const UnitHessenberg& m) {
    const auto n = static_cast<std::size_t>(m.size());
    testing::DenseMatrix out(n, std::vector<mpz_class>(n));
    for (std::size_t row = 0; row < n; ++row) {
        for (std::size_t column = 0; column <= row; ++column) {
            out[row][column] =
                m.at(static_cast<std::int64_t>(row), static_cast<std::int64_t>(column));
        }
        if (row + 1 < n) out[row][row + 1] = 1;
    }
    return out;
}

std::size_t largest_bits(const std::vector<mpz_class>& c) {
    std::size_t bits = 0;
    for (const mpz_class& coefficient : c)
        bits = std::max(bits, mpz_sizeinbase(coefficient.get_mpz_t(), 2));
    return bits;
}

// The whole-row transfer with the bound from its trace, which assumes a
// real nonnegative spectrum: a bound too small would join too few residues
// and differ here.
TEST(CharacteristicPolynomial, TransferEqualsFaddeevLeVerrier) {
    for (std::int64_t n = 1; n <= 30; ++n) {
        const UnitHessenberg transfer = detail::two_row_transfer(n);
        EXPECT_EQ(
            characteristic_polynomial(transfer, nonnegative_spectrum_coefficient_bits(transfer)),
            testing::faddeev_leverrier(dense(transfer)))
            << "n=" << n;
    }
}

// Random entries up to the largest allowed, whose eigenvalues may be
// negative or complex, with the bound from the row sums; entries of 65535
// everywhere push the 64-bit inner sums hardest.
TEST(CharacteristicPolynomial, RandomMatricesEqualFaddeevLeVerrier) {
    std::mt19937 random(7);
    for (const std::int64_t n : {1, 2, 3, 8, 17, 24}) {
        for (const std::uint32_t largest : {1u, 9u, 65535u}) {
            UnitHessenberg m(n);
            for (std::int64_t row = 0; row < n; ++row) {
                for (std::int64_t column = 0; column <= row; ++column) {
                    const auto drawn = static_cast<std::uint32_t>(random() % (largest + 1));
                    m.at(row, column) = largest == 65535 && n == 24 ? largest : drawn;
                }
            }
            EXPECT_EQ(characteristic_polynomial(m, radius_coefficient_bits(n, row_sum_bound(m))),
                      testing::faddeev_leverrier(dense(m)))
                << "n=" << n << " entries up to " << largest;
        }
    }
}

// Past Faddeev and LeVerrier's reach: the trace bound against the far looser
// row-sum bound (many more primes), and the coefficients within the bound.
TEST(CharacteristicPolynomial, TraceBoundAgreesWithTheRowSumBound) {
    for (const std::int64_t n : {31, 64, 150, 300}) {
        const UnitHessenberg transfer = detail::two_row_transfer(n);
        const double tight = nonnegative_spectrum_coefficient_bits(transfer);
        const std::vector<mpz_class> c = characteristic_polynomial(transfer, tight);
        EXPECT_LE(static_cast<double>(largest_bits(c)), tight) << "n=" << n;
        EXPECT_EQ(c, characteristic_polynomial(transfer,
                                               radius_coefficient_bits(n, row_sum_bound(transfer))))
            << "n=" << n;
    }
}

TEST(CharacteristicPolynomial, EmptyMatrixAndBadBound) {
    EXPECT_EQ(characteristic_polynomial(UnitHessenberg(0), 0), std::vector<mpz_class>{1});
    EXPECT_THROW(characteristic_polynomial(UnitHessenberg(3), -1), std::invalid_argument);
}

}  // namespace
}  // namespace brickpaths
