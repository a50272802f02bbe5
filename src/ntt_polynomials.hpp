// Polynomials modulo a group of 8 NTT primes at once (see ntt_lanes.hpp):
// products by the number-theoretic transform, the K-th term of a linear
// recurrence by Bostan and Mori's halving, and the characteristic polynomial
// of the two-row transfer by its banded recurrence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntt_lanes.hpp"

namespace brickpaths::detail {

using NttPoly = std::vector<NttCell>;  // coefficients, lowest power first

// A group's primes with their transform tables for sizes up to max_size.
class NttGroup {
public:
    // @param primes    8 primes of largest_ntt_primes.
    // @param max_size  a power of two, 2 to 2^21.
    // Time: O(max_size) word operations a lane. Memory: 256 max_size bytes.
    NttGroup(std::span<const std::uint64_t> primes, std::size_t max_size, NttKernel kernel);

    const NttPrimes& primes() const { return primes_; }
    std::size_t max_size() const { return max_size_; }
    const NttKernelTable& kernel() const { return *kernel_; }
    const NttConstant* roots() const { return roots_.data(); }
    const NttConstant* inverse_roots() const { return inverse_roots_.data(); }
    // 2^52 / (size x divisor) modulo each prime, as a Shoup constant: what
    // a Montgomery product followed by a transform back of `size` points
    // must be multiplied by to come out exact.
    NttConstant unscaling(std::size_t size, std::uint64_t divisor = 1) const;
    // 1 / size modulo each prime, as a Shoup constant.
    NttConstant inverse_of(std::size_t size) const;

private:
    NttPrimes primes_;
    std::size_t max_size_;
    const NttKernelTable* kernel_;
    std::vector<NttConstant> roots_;
    std::vector<NttConstant> inverse_roots_;
};

// The smallest power of two at least `least` (at least 2).
std::size_t transform_size(std::size_t least);

// (a b) mod x^keep, for a and b of any lengths with a.size() + b.size() - 1
// <= group.max_size(); keep at most that.
// Time: three transforms of the power of two at least a.size() + b.size() - 1.
NttPoly multiply_mod_x(const NttGroup& group, std::span<const NttCell> a,
                       std::span<const NttCell> b, std::size_t keep);

// [x^k] P(x) / Q(x), for deg P < deg Q = d, Q(0) = 1 and 2d + 2 <= max_size:
// the k-th term of the sequence with generating function P / Q.
// Each halving replaces P by the even (k even) or odd part of P(x)Q(-x)
// and Q by Q(x)Q(-x) = W(x^2), and k by floor(k / 2), all on the values
// at N = 2^ceil(log2(2d + 2)) roots: the new values at N / 2 roots come
// from pairs of the old, and the other N / 2 from the coefficients. Once k
// falls below s = min(N / 2, sqrt(3 N log2(N / 2))) the term is taken as a
// series from the coefficients, u_i = P_i - sum Q_j u_(i-j), which then
// costs less than the halvings left.
// Time: about log2(k / s) + 1 halvings, each four transforms of N / 2
//       points, and s^2 / 2 lane products.
// Memory: two arrays of that size.
// The k below which kth_term takes the series rather than more halvings,
// for transforms of `size` points: min(size / 2, sqrt(3 size log2(size / 2))),
// where the series' k^2 / 2 dot steps cost less than the halvings left
// (about 6 (size / 2) log2(size / 2) butterflies).
// Time: O(log size).
std::size_t kth_term_series_below(std::size_t size);

NttCell kth_term(const NttGroup& group, std::span<const NttCell> p, std::span<const NttCell> q,
                 std::uint64_t k);

// The characteristic polynomial det(x I - T) of the n x n two-row transfer
// (detail::two_row_transfer) modulo the group's primes, c[0..n] with c[n] = 1:
// a_n of a_0 = 0, a_1 = x, a_2 = x^2 - 3x and
//     a_y = (x - 2) a_(y-1) - (1 + 2x) a_(y-2) + x a_(y-3).
// Two ways, the same result: the recurrence's coefficients row by row
// (banded steps), or its value at each of M = 2^ceil(log2(n + 1)) roots of
// unity, each the n-th term of a scalar recurrence of order 3, and the
// coefficients by one transform back (values; needs M <= max_size).
enum class BandedRoute { steps, values };
// @param n  >= 1.
// Time: steps: about n^2 / 2 banded steps of 7 additions; values: about
//       15 log2 n Montgomery products for each of M points, and a transform.
// Memory: 4 rows of n + 2; or M cells.
NttPoly transfer_characteristic_polynomial(const NttGroup& group, std::size_t n,
                                           BandedRoute route = BandedRoute::values);

}  // namespace brickpaths::detail
