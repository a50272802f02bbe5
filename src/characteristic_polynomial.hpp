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
    std::uint32_t at(std::int64_t row, std::int64_t column) const { return lower_[index(row, column)]; }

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

// det(xI - m) = x^n + c[n-1] x^(n-1) + ... + c[0], returned as c[0..n] with
// c[n] = 1.
// @param m                 n in [0, 16384], entries in [0, 65535].
// @param spectral_radius   at least the magnitude of every eigenvalue of m
//                          (row_sum_bound always is; a tighter bound means
//                          fewer primes).
// Why this route: c[n-k] is, up to sign, the k-th elementary symmetric
// function of the eigenvalues, so |c[n-k]| <= C(n, k) rho^k and every
// coefficient fits in n log2(1 + rho) bits. Modulo a prime q < 2^32 the
// Hessenberg recurrence p_k = x p_(k-1) - sum_(i<k) m[k-1][i] p_i (p_i the
// characteristic polynomial of the leading i x i block; the ones above the
// diagonal make it division-free) is exact for every q: unlike the minimal
// polynomial of a sequence it cannot lose degree at an unlucky prime. Its
// inner sums of at most 16384 products of a 16-bit entry and a 32-bit residue
// fit in 64 bits, so they are reduced once per coefficient, not per term.
// Time:   O(n^3 / 6) multiply-adds per prime, n log2(1 + rho) / 31 primes,
//         spread over the machine's cores; then O(n primes^2) for the joining.
// Memory: 2 n^2 bytes per working thread, and the residues.
// Status: equal to Faddeev and LeVerrier's exact polynomial on the whole-row
//         transfer for every n in [1, 30] and on random matrices of this shape.
std::vector<mpz_class> characteristic_polynomial(const UnitHessenberg& m, double spectral_radius);

}  // namespace brickpaths
