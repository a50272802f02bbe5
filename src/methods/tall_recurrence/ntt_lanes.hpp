// Arithmetic modulo 8 primes of ntt_primes_from at once, one prime to a
// 64-bit lane: the transforms, products and row sweeps of the tall-board
// recurrence, with a kernel for AVX-512 IFMA and a plain one, chosen at run
// time so that one binary runs on any x86-64 machine and builds on any other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brickpaths::detail {

inline constexpr std::size_t ntt_lanes = 8;

// A lane's sum of products before its reduction.
__extension__ typedef unsigned __int128 NttWide;

// A value modulo each of a group's 8 primes; every residue below its prime.
struct alignas(64) NttCell {
    std::uint64_t lane[ntt_lanes];
};

// A group's primes and what Montgomery's reduction with R = 2^52 needs.
struct NttPrimes {
    NttCell p;     // each below 2^50, 1 modulo the longest transform's points
    NttCell pinv;  // -p^-1 modulo 2^52
};

// A constant for Shoup's multiplication: the value w < p and floor(w 2^52 / p).
struct NttConstant {
    NttCell value;
    NttCell companion;
};

// Each lane's sum of products (below 2^128) reduced modulo its prime: where
// a kernel's dot products end. Compiled for the plain instruction set, so
// that every kernel calls the one copy (a kernel's file shares no inline
// code with the rest).
// Time: 8 divisions of 128 by 64 bits. Memory: O(1).
NttCell reduce_lane_sums(const NttWide (&sums)[ntt_lanes], const std::uint64_t (&p)[ntt_lanes]);

enum class NttKernel { portable, avx2, ifma };

// The paths of a tall-board count for the column transfer: sources at
// columns first..last of one row, each with a weight (or a single source of
// weight 1), the target's column and the parities of both rows, and the
// points' order (z^order = 1 at every point the kernel is given).
// @param n       2 or more; first <= last <= the source row's length.
// @param target_column  1 to its row's length.
struct ColumnTransfer {
    std::uint64_t n;
    std::uint64_t first;
    std::uint64_t last;
    bool source_row_odd;
    std::uint64_t target_column;
    bool target_row_odd;
    std::uint64_t order;
};

// How the column transfer takes its powers, the same for every point: the
// target's m (c on an odd row, c + 1 on an even one); the exponents of x, n
// (for H), m - 1 (Xh), n - last (G at the last source column) and m - 1 -
// (the last source column below m) (Xs), in increasing order; each either
// from the shared squarings (from = by_squarings) or, within 16 of the one
// before it, from that one by `steps` multiplications by x; and the
// exponents of z: P's factor z^(last - c), one less from an odd source row
// to an even target row, and order - 1 for z^-1 (0 for a single source).
// widest has every bit the squarings must reach.
struct ColumnPowers {
    static constexpr std::size_t by_squarings = 4;
    std::uint64_t m;
    std::uint64_t exponents[4];
    std::size_t order[4];
    std::size_t from[4];
    std::uint64_t steps[4];
    std::uint64_t z_exponents[2];
    std::uint64_t widest;
};
// Time, Memory: O(1). Status: through the kernels' tests
//         (NttLanes.TransferTermsEqualThePlainTwoRowStep).
ColumnPowers column_powers(const ColumnTransfer& transfer);

// Montgomery products at each point of the column transfer for `transfer`,
// about: 12 a squaring, 15 a set bit of an exponent from the squarings, 3 a
// step, 17 a source column past the first and 60 besides.
// Time: O(1). Status: against bench/ntt_kernels_bench's measured times.
double column_transfer_products(const ColumnTransfer& transfer);

// One set of kernels. Arrays are of cells; "roots" tables hold, at index k in
// [1, size), the root of the k-th butterfly block in the order the transforms
// take them (see ntt_polynomials.cpp) as Shoup constants. Every result is
// reduced below its prime.
struct NttKernelTable {
    // Its Montgomery products multiply by R^-1, R = 2^montgomery_bits (1 for
    // a kernel whose products are plain ones); its groups' constants say so.
    unsigned montgomery_bits;
    // Whether its Shoup products read the tables' companions (a kernel that
    // does not is given tables without them).
    bool uses_companions;
    // a (size a power of two, at most the table's) to its values at the roots
    // of unity, in bit-reversed order; and back, times size (times *scale as
    // well, where scale is not null).
    void (*forward)(NttCell* a, std::size_t size, const NttConstant* roots,
                    const NttPrimes& primes);
    void (*inverse)(NttCell* a, std::size_t size, const NttConstant* inverse_roots,
                    const NttConstant* scale, const NttPrimes& primes);
    // The upper half of the forward transform of 2 half points of a
    // polynomial of degree below half, from its coefficients in a[0, half):
    // those values land in a[0, half). (Its lower half is the transform of
    // half points.)
    void (*forward_upper)(NttCell* a, std::size_t half, const NttConstant* roots,
                          const NttPrimes& primes);
    // a[i] = a[i] c, for i < count.
    void (*scale)(NttCell* a, std::size_t count, const NttConstant& c, const NttPrimes& primes);
    // a[i] = a[i] b[i] R^-1 scale, for i < count.
    void (*multiply)(NttCell* a, const NttCell* b, std::size_t count, const NttConstant& scale,
                     const NttPrimes& primes);
    // One halving of Bostan and Mori on the transforms p_hat and q_hat of
    // 2 half values: q_hat[m] becomes that of Q(x)Q(-x) = W(x^2) at half the
    // size, p_hat[m] that of the even (odd = false) or odd half of P(x)Q(-x),
    // each times scale R (odd: also halved and divided by its root,
    // from inverse_roots[half + m]).
    void (*halve)(NttCell* p_hat, NttCell* q_hat, std::size_t half, bool odd,
                  const NttConstant* inverse_roots, const NttConstant& q_scale,
                  const NttConstant& p_scale, const NttPrimes& primes);
    // out[i] = out[i - 1] + from[i] + from[i + 1] for i in [0, count), with
    // out[-1] taken as 0; the backward one for i from count - 1 down, with
    // out[count] taken as 0. out may not overlap from.
    void (*running_row)(NttCell* out, const NttCell* from, std::size_t count,
                        const NttPrimes& primes);
    void (*running_row_backward)(NttCell* out, const NttCell* from, std::size_t count,
                                 const NttPrimes& primes);
    // The sum of a[i] b[i] over i < count.
    NttCell (*dot)(const NttCell* a, const NttCell* b, std::size_t count, const NttPrimes& primes);
    // The first `count` terms of leaving . T^i . odd, T the two-row
    // transfer: terms[0] = leaving . odd, then odd = T odd (in place) and
    // terms[i] = leaving . odd. odd and leaving hold n >= 2 cells.
    void (*transfer_terms)(NttCell* odd, const NttCell* leaving, std::size_t n, std::size_t count,
                           NttCell* terms, const NttPrimes& primes);
    // At each of `count` points z (values[i] on entry): values[i] becomes
    // Q*(z) = e3 A(z)^n e2 and numerators[i] P(z), the numerator of the
    // count's generating function in z (one z a pair of rows) for the
    // sources and target of `transfer`, weights[y - first] the weight of
    // column y (nullptr: one source of weight 1). A(z) is the column
    // transfer [[0, z, 0], [-1, 1 - z, -2z], [-1, 1, -z]] (see DESIGN.md).
    // r2 holds R^2 modulo each prime.
    void (*column_transfer)(NttCell* values, NttCell* numerators, std::size_t count,
                            const ColumnTransfer& transfer, const NttCell* weights,
                            const NttCell& r2, const NttPrimes& primes);
};

// Whether this processor runs `kernel` (AVX2 and FMA for avx2, AVX-512F and
// IFMA for ifma).
// Time: O(1). Memory: none. Status: used by every kernel test to skip what
// the processor lacks (NttLanes.EveryKernelEqualsThePlainOne).
bool ntt_kernel_runs(NttKernel kernel);

// The fastest kernel this processor runs.
// Time: O(1) after the first call. Memory: none.
// Status: ifma on an AVX-512 IFMA machine, avx2 on the machine of
//         bench/RESULTS.md (NttLanes.EveryKernelEqualsThePlainOne runs each).
NttKernel best_ntt_kernel();

// The kernels of `kernel`, which must run here (ntt_kernel_runs).
// Time of a call: O(count) or O(size log size) lane-vector operations.
// Status: each kernel that runs here equal to the plain one, and the plain
//         one to schoolbook products, direct iteration and the exact
//         characteristic polynomial reduced (NttLanes.EveryKernelEqualsThePlainOne,
//         NttPolynomials.ProductsEqualSchoolbook,
//         NttPolynomials.TransferDenominatorIsTheReversedCharacteristicPolynomial).
const NttKernelTable& ntt_kernel(NttKernel kernel);

}  // namespace brickpaths::detail
