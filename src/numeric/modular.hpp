// Arithmetic modulo word primes: the primes themselves, products, powers and
// inverses modulo one of them, and the number rebuilt from its residues by
// the Chinese remainder theorem. Every count modulo primes takes these here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <gmpxx.h>

namespace brickpaths {

namespace detail {
__extension__ typedef unsigned __int128 u128;
}  // namespace detail

// a b mod m, for a, b < m < 2^64. Time, Memory: O(1).
// Status: Modular.PowersAndInverses (the powers by repeated products).
inline std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(static_cast<detail::u128>(a) * b % m);
}

namespace detail {

// m^-1 modulo 2^64 for odd m, by Newton's iteration from m itself (m^-1
// modulo 2^3): each step doubles the bits that are right. Montgomery's
// factors for R = 2^64 here and R = 2^52 (ntt_primes.hpp) are its negation.
constexpr std::uint64_t inverse_mod_2_64(std::uint64_t m) {
    std::uint64_t inverse = m;
    for (int i = 0; i < 5; ++i) inverse *= 2 - m * inverse;
    return inverse;
}

// Montgomery's multiplication with R = 2^64 modulo an odd m < 2^63: powers
// without a 128-bit division a step. Values in and out of to() and from().
// Time, Memory: O(1) a product. Status: through pow_mod and is_prime
//         (Modular.PowersAndInverses, .PrimalityAgreesWithTrialDivision).
class Montgomery64 {
public:
    explicit Montgomery64(std::uint64_t m) : m_(m), inverse_(inverse_mod_2_64(m)) {
        const auto r = static_cast<std::uint64_t>((static_cast<u128>(1) << 64) % m);
        r2_ = mul_mod(r, r, m);
    }
    std::uint64_t to(std::uint64_t a) const { return multiply(a % m_, r2_); }
    std::uint64_t from(std::uint64_t a) const { return multiply(a, 1); }
    std::uint64_t multiply(std::uint64_t a, std::uint64_t b) const {
        const u128 t = static_cast<u128>(a) * b;
        const std::uint64_t k = static_cast<std::uint64_t>(t) * (0 - inverse_);
        const u128 sum = t + static_cast<u128>(k) * m_;  // no overflow: m < 2^63
        const auto r = static_cast<std::uint64_t>(sum >> 64);
        return r >= m_ ? r - m_ : r;
    }

private:
    std::uint64_t m_;
    std::uint64_t inverse_;
    std::uint64_t r2_;
};

}  // namespace detail

// base^exponent mod m.
// @param m  odd, 3 <= m < 2^63; base any.
// Time: O(log exponent) word products. Memory: O(1).
// Status: Fermat's little theorem and small powers by repeated products
//         (Modular.PowersAndInverses).
std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t m);

// The x in [1, m) with a x = 1 (mod m), by Euclid's algorithm.
// @param m  2 <= m < 2^63; a coprime to m (any size, read modulo m).
// Time: O(log m). Memory: O(1).
// Status: Modular.PowersAndInverses.
std::uint64_t inverse_mod(std::uint64_t a, std::uint64_t m);

// Whether v is prime: trial division by the primes below 50, then Miller and
// Rabin with the seven bases of Sinclair, which decide every 64-bit number.
// @param v  below 2^63 (Montgomery64's range).
// Time: about 64 Montgomery products a base. Memory: O(1).
// Status: against trial division, known primes and Carmichael and strong
//         pseudoprimes (Modular.PrimalityAgreesWithTrialDivision).
bool is_prime(std::uint64_t v);

// The primes a list is made of: p < 2^bits with p = 1 (mod 2^two_adicity);
// two_adicity 1 takes every odd prime.
struct PrimeForm {
    unsigned bits;
    unsigned two_adicity;
};

// Below 2^31, so that the sum of two residues fits in 32 bits.
inline constexpr PrimeForm primes_below_2_31{31, 1};
// Below 2^32, each above 2^31 for any count asked for: word residues.
inline constexpr PrimeForm primes_below_2_32{32, 1};

// The `count` largest primes of `form` below `below` (0: below 2^bits),
// largest first; the first primes the same for every count. The candidates
// c 2^two_adicity + 1 are sieved in windows by the odd primes up to 2^16,
// every factor one below 2^32 can have; above 2^32, by those up to 2^14,
// and the survivors go to Miller and Rabin as in is_prime.
// @param form   1 <= two_adicity < bits <= 63; Word wide enough for 2^bits - 1.
// @param count  at most most_primes_listed; std::invalid_argument when the
//               form has fewer.
// @param below  0, or at most 2^bits.
// Time:   O(6542 + 2^16 log log 2^16) a window of 2^16 candidates, and
//         about 1 us a prime found above 2^32.
// Memory: the window, one byte a candidate, the sieving primes and the result.
// Status: Modular.PrimeListsAreEveryPrimeOfTheForm:
//         against trial division at both ends of each form's list, known
//         first primes, and a list continued from `below`.
inline constexpr std::size_t most_primes_listed = std::size_t{1} << 26;
template <class Word>
std::vector<Word> largest_primes(PrimeForm form, std::size_t count, std::uint64_t below = 0);

extern template std::vector<std::uint32_t> largest_primes(PrimeForm, std::size_t, std::uint64_t);
extern template std::vector<std::uint64_t> largest_primes(PrimeForm, std::size_t, std::uint64_t);

// The product of `primes` (1 for none), exactly, by a product tree.
// Time: O(M(b) log k) for k primes and a b-bit product; Memory: O(b log k) bits.
// Status: against a plain running product
//         (Modular.ReconstructionAgreesWithGmp).
mpz_class product_of(std::span<const std::uint32_t> primes);
mpz_class product_of(std::span<const std::uint64_t> primes);

// The Chinese remainder theorem for one list of primes: the unique number in
// [0, M) congruent to residues[i] modulo primes[i] for every i, where M is
// the product of the primes. Built once for the primes (a product tree, a
// remainder tree of M modulo the squares of its nodes, and each
// (M / p_i)^-1 mod p_i), it rebuilds any number of values.
// @param primes  distinct primes (pairwise coprime is enough), each below
//                2^63, at least one; Word is std::uint32_t or std::uint64_t.
// Time:   O(M(b) log k) to build, for k primes and a b-bit M; the same for
//         each value, the sum sum residues[i] c_i (M / p_i) built up the tree.
// Memory: the product tree, O(b log k) bits.
// Status: Modular.ReconstructionAgreesWithGmp: GMP's
//         integers reduced prime by prime, random values of up to 10^5 bits
//         and 0, 1, M / 2 and M - 1, on 1 and 4 threads, both word sizes.
template <class Word>
class Reconstruction {
public:
    explicit Reconstruction(std::span<const Word> primes, unsigned threads = 1);
    ~Reconstruction();
    Reconstruction(const Reconstruction&) = delete;
    Reconstruction& operator=(const Reconstruction&) = delete;

    // @param residues  one a prime, residues[i] < primes[i].
    mpz_class value(std::span<const Word> residues) const;
    // The same read in (-M/2, M/2]: value - M above M / 2.
    mpz_class signed_value(std::span<const Word> residues) const;
    const mpz_class& modulus() const;

private:
    struct Trees;
    std::unique_ptr<const Trees> trees_;
    unsigned threads_;
};

extern template class Reconstruction<std::uint32_t>;
extern template class Reconstruction<std::uint64_t>;

// Reconstruction(primes, threads).value(residues), for one value.
mpz_class reconstruct_from_residues(std::span<const std::uint32_t> primes,
                                    std::span<const std::uint32_t> residues, unsigned threads = 1);
mpz_class reconstruct_from_residues(std::span<const std::uint64_t> primes,
                                    std::span<const std::uint64_t> residues, unsigned threads = 1);

// The peak bytes of reconstruct_from_residues (and of product_of before it)
// for a product of `bits` bits from primes of about 31 bits: the tree's
// levels of b bits each, the remainders of twice that on the way down, and
// 24 bytes for each leaf (address space measured from 1.7 x 10^6 to 7 x
// 10^6 bits, with primes of 31 and of 50 bits: the leaves' own numbers come
// from the allocator's heap, reused).
// Time, Memory: O(1).
// Status: through the estimates of the methods made of prime groups
//         (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
double reconstruction_peak_bytes(double bits);

}  // namespace brickpaths
