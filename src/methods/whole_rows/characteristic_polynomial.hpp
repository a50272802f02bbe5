// The characteristic polynomial of a lower Hessenberg matrix of small
// nonnegative integers with ones just above its diagonal (the shape of the
// whole-row transfer), modulo many word-size primes and joined by the Chinese
// remainder theorem.
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

namespace brickpaths {

// Rows 0..n-1; row k holds columns 0..k (stored), column k + 1 is 1 and the
// rest are 0.
class UnitHessenberg {
public:
    explicit UnitHessenberg(std::int64_t n)
        : n_(n), lower_(static_cast<std::size_t>(n * (n + 1) / 2)) {}

    std::int64_t size() const { return n_; }
    std::uint32_t& at(std::int64_t row, std::int64_t column) { return lower_[index(row, column)]; }
    std::uint32_t at(std::int64_t row, std::int64_t column) const {
        return lower_[index(row, column)];
    }

private:
    static std::size_t index(std::int64_t row, std::int64_t column) {
        return static_cast<std::size_t>(row * (row + 1) / 2 + column);
    }
    std::int64_t n_;
    std::vector<std::uint32_t> lower_;
};

// The largest row sum of m (its infinity norm): a bound on every eigenvalue's
// magnitude that needs nothing of m. Time: O(n^2).
double row_sum_bound(const UnitHessenberg& m);

// Bits enough for every coefficient of the characteristic polynomial of an
// n x n matrix whose eigenvalues are at most `spectral_radius` in magnitude:
// c[n-k] is, up to sign, the k-th elementary symmetric function of the
// eigenvalues, so |c[n-k]| <= C(n, k) rho^k <= (1 + rho)^n. Time: O(1).
double radius_coefficient_bits(std::int64_t n, double spectral_radius);

// The same for a matrix whose eigenvalues are all real and nonnegative (a
// totally nonnegative one, for example): then |c[n-k]| = e_k(lambda) <=
// prod (1 + lambda_i) <= (1 + trace / n)^n, by the means of the 1 + lambda_i.
// Never more than radius_coefficient_bits, often a third less.
// Time: O(n).
double nonnegative_spectrum_coefficient_bits(const UnitHessenberg& m);

// The largest matrix characteristic_polynomial takes (see its sums below).
inline constexpr std::int64_t most_polynomial_size = 16384;

// det(xI - m) = x^n + c[n-1] x^(n-1) + ... + c[0], returned as c[0..n] with
// c[n] = 1.
// @param m                 n in [0, most_polynomial_size], entries in [0, 65535].
// @param coefficient_bits  a proven bound: every |c[k]| <= 2^coefficient_bits
//                          (see the two functions above). It sets how many
//                          primes are taken, so a loose one costs only time.
// @param threads           at most this many (0: available_threads()).
// Why this route: modulo a prime q < 2^32 the Hessenberg recurrence
// p_k = x p_(k-1) - sum_(i<k) m[k-1][i] p_i (p_i the characteristic
// polynomial of the leading i x i block; the ones above the diagonal make it
// division-free) is exact for every q: unlike the minimal polynomial of a
// sequence by Berlekamp and Massey it cannot lose degree at an unlucky prime,
// so the bound alone decides how many primes suffice. Its inner sums of at
// most most_polynomial_size products of a 16-bit entry and a 32-bit residue fit in 64 bits,
// so they are reduced once per coefficient, not per term.
// Time:   O(n^3 / 6) multiply-adds per prime, coefficient_bits / 31 primes,
//         spread over the threads; then O(n primes^2) for the joining.
// Memory: 2 n^2 bytes per working thread, and the residues.
// Status: equal to Faddeev and LeVerrier's exact polynomial on the whole-row
//         transfer for every n in [1, 30] and on random matrices of this
//         shape (CharacteristicPolynomial.TransferEqualsFaddeevLeVerrier,
//         .RandomMatricesEqualFaddeevLeVerrier); equal with the tight bound
//         and with a generous one for n up to 300
//         (.TraceBoundAgreesWithTheRowSumBound).
std::vector<mpz_class> characteristic_polynomial(const UnitHessenberg& m, double coefficient_bits,
                                                 unsigned threads = 0);

// The threads characteristic_polynomial keeps busy for a matrix of size n
// and coefficients of `coefficient_bits`, given at most `most` (at least 1):
// one a prime at a time, and one alone where the work is under a few
// milliseconds. The memory there is may take fewer.
// Time, Memory: O(1). Status: through the estimates of whole rows
// (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
std::size_t polynomial_threads(std::int64_t n, double coefficient_bits, unsigned most);

// How many word primes characteristic_polynomial takes for coefficients of
// `coefficient_bits`. Time, Memory: O(1).
std::size_t polynomial_primes(double coefficient_bits);

}  // namespace brickpaths
