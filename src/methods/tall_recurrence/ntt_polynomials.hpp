// Polynomials modulo a group of 8 NTT primes at once (see ntt_lanes.hpp):
// products by the number-theoretic transform, the K-th term of a linear
// recurrence by Bostan and Mori's halving, and a tall board's generating
// function at the transforms' points by the column transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/progress.hpp"
#include "methods/tall_recurrence/ntt_lanes.hpp"

namespace brickpaths::detail {

using NttPoly = std::vector<NttCell>;  // coefficients, lowest power first

// A group's primes with their transform tables for sizes up to max_size.
class NttGroup {
public:
    // @param primes    8 primes of ntt_primes_from, each 1 modulo max_size.
    // @param max_size  a power of two, 2 to 2^most_ntt_two_adicity.
    // Time: O(max_size) word operations a lane. Memory: 256 max_size bytes.
    NttGroup(std::span<const std::uint64_t> primes, std::size_t max_size, NttKernel kernel);
    // The same tables for another 8 primes, in the memory these hold.
    // Time: as the constructor's. Memory: none more.
    void set_primes(std::span<const std::uint64_t> primes);

    const NttPrimes& primes() const { return primes_; }
    std::size_t max_size() const { return max_size_; }
    const NttKernelTable& kernel() const { return *kernel_; }
    const NttConstant* roots() const { return roots_.data(); }
    const NttConstant* inverse_roots() const { return inverse_roots_.data(); }
    // R / (size x divisor) modulo each prime, as a Shoup constant (R the
    // kernel's Montgomery factor): what a Montgomery product followed by a
    // transform back of `size` points must be multiplied by to come out
    // exact.
    NttConstant unscaling(std::size_t size, std::uint64_t divisor = 1) const;
    // R^2 modulo each prime: a Montgomery product by it brings a residue to
    // Montgomery's form.
    const NttCell& r_squared() const { return r_squared_; }
    // 1 / size modulo each prime, as a Shoup constant.
    NttConstant inverse_of(std::size_t size) const;

private:
    NttPrimes primes_;
    std::size_t max_size_;
    const NttKernelTable* kernel_;
    NttCell r_squared_;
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

// The k below which the K-th term takes the series rather than more
// halvings, for transforms of `size` points: min(size / 2, sqrt(3 size
// log2(size / 2))), where the series' k^2 / 2 dot steps cost less than the
// halvings left (about 6 (size / 2) log2(size / 2) butterflies).
// Time: O(log size).
std::size_t kth_term_series_below(std::size_t size);

// [x^k] P(x) / Q(x), for deg P < deg Q = d, Q(0) = 1 and 2d + 2 <= max_size:
// the k-th term of the sequence with generating function P / Q.
// Each halving replaces P by the even (k even) or odd part of P(x)Q(-x)
// and Q by Q(x)Q(-x) = W(x^2), and k by floor(k / 2), all on the values
// at N = 2^ceil(log2(2d + 2)) roots: the new values at N / 2 roots come
// from pairs of the old, and the other N / 2 from the coefficients. Once k
// falls below kth_term_series_below(N) the term is taken as a series from
// the coefficients, u_i = P_i - sum Q_j u_(i-j), which then costs less
// than the halvings left.
// Time: about log2(k / s) + 1 halvings, each four transforms of N / 2
//       points, and s^2 / 2 lane products (s the series' threshold).
// Memory: two arrays of N cells.
// Status: NttPolynomials.KthTermEqualsTheRecurrenceIterated.
NttCell kth_term(const NttGroup& group, std::span<const NttCell> p, std::span<const NttCell> q,
                 std::uint64_t k);

// The same term from the values of P and Q at the N / 2 roots of unity, in
// p_values[0, N / 2) and q_values[0, N / 2) in the transforms' bit-reversed
// order, N = transform_size(2 length), for P and Q of degree below `length`
// and Q(0) = 1. Both arrays (of N cells) are overwritten.
// Time: as kth_term, less the first transforms. Memory: none beyond the arrays.
// Status: NttPolynomials.KthTermEqualsTheRecurrenceIterated, from values.
NttCell kth_term_of_values(const NttGroup& group, NttPoly& p_values, NttPoly& q_values,
                           std::size_t length, std::uint64_t k);

// The first `length` coefficients of a polynomial of degree below N / 2 from
// its values at the N / 2 roots of unity, as kth_term_of_values takes them
// (values[0, N / 2), N = values.size() a power of two).
// Time: a transform of N / 2 points. Memory: the values' array.
// Status: through TallRecurrence.EqualsTheSweepOnEveryStartAndTargetOfNarrowBoards
//         (starts above row 0 by the first terms) and the denominator's test.
NttPoly coefficients_of_values(const NttGroup& group, NttPoly values, std::size_t length);

// A count's generating function P / Q* at the N / 2 roots of unity, N =
// transform_size(2 n), in the layout kth_term_of_values takes: Q*(z) = det(I
// - zT), T the two-row transfer, and P(z) for the sources and target of
// `transfer` (its order is set here), so that the count is [z^K] P / Q*, K
// the pairs of rows from the sources' row to the target's, rounded down.
// Both have degree below n.
// @param weights  one a source column, or empty for a single source of 1.
// Time: a transform of N / 2 points and the kernel's column_transfer: about
//       12 log2 n + 15 (set bits of its exponents) Montgomery products a
//       point, and 17 more for each source past the first.
// Memory: the two arrays of N cells.
// Status: TallRecurrence.TransferNumeratorEqualsThePlainRecursion (every
//         start and target of small boards, both row parities); the
//         denominator against the exact characteristic polynomial
//         (NttPolynomials.TransferDenominatorIsTheReversedCharacteristicPolynomial).
struct TransferValues {
    NttPoly numerator;
    NttPoly denominator;
};
TransferValues column_transfer_values(const NttGroup& group, ColumnTransfer transfer,
                                      std::span<const NttCell> weights = {});
// The same into `out`, whose arrays' memory is kept where it suffices; where
// `progress` is cancelled it stops within a block of points (a small part
// of a second even where one group takes many seconds) and returns false,
// `out` then unfinished.
bool column_transfer_values(const NttGroup& group, ColumnTransfer transfer,
                            std::span<const NttCell> weights, TransferValues& out,
                            const Progress* progress = nullptr);

}  // namespace brickpaths::detail
