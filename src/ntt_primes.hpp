// Primes for number-theoretic transforms, p = c 2^21 + 1 below 2^50, and the
// word arithmetic modulo one of them that setting up a transform needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brickpaths {

// Every prime here is 1 modulo 2^ntt_two_adicity, so it has roots of unity
// of every power of two up to that order: transforms of up to 2^21 points.
inline constexpr unsigned ntt_two_adicity = 21;
// Below 2^50, so that products of two residues fit the 52-bit halves of a
// fused multiply-add and sums of a few residues fit a 64-bit word.
inline constexpr unsigned ntt_prime_bits = 50;

// The `count` largest primes c 2^21 + 1 below 2^50, largest first; the same
// list, and the same first primes, for every count. There are about 3x10^7.
// @param count  at most 10^7.
// Time:   a sieve of the candidates by the primes below 2^12, then a
//         Miller-Rabin test of the survivors with a base set that decides
//         every 64-bit number: about 1 us a prime. The primes found are kept
//         for the process's life, so a second call costs only the copy.
// Memory: the primes, 8 bytes each.
// Status: each checked by trial division up to its square root for the first
//         hundred and against the known form and count of a window (tests).
std::vector<std::uint64_t> largest_ntt_primes(std::size_t count);

// Primes first .. first + count - 1 of that list.
// @param first + count  at most 10^7. Time: that of largest_ntt_primes for
// first + count the first time, then O(count). Memory: the result.
std::vector<std::uint64_t> ntt_primes_from(std::size_t first, std::size_t count);

namespace detail {

__extension__ typedef unsigned __int128 u128;

inline std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
    return static_cast<std::uint64_t>(static_cast<u128>(a) * b % p);
}

// Montgomery's multiplication with R = 2^64 modulo an odd p < 2^63: powers
// without a 128-bit division a step.
class Montgomery64 {
public:
    explicit Montgomery64(std::uint64_t p) : p_(p), inverse_(p) {
        for (int i = 0; i < 6; ++i) inverse_ *= 2 - p * inverse_;  // p^-1 modulo 2^64
        const auto r = static_cast<std::uint64_t>((static_cast<u128>(1) << 64) % p);
        r2_ = mul_mod(r, r, p);
    }
    std::uint64_t to(std::uint64_t a) const { return multiply(a % p_, r2_); }
    std::uint64_t from(std::uint64_t a) const { return multiply(a, 1); }
    std::uint64_t multiply(std::uint64_t a, std::uint64_t b) const {
        const u128 t = static_cast<u128>(a) * b;
        const std::uint64_t m = static_cast<std::uint64_t>(t) * (0 - inverse_);
        const u128 sum = t + static_cast<u128>(m) * p_;  // no overflow: p < 2^63
        const auto r = static_cast<std::uint64_t>(sum >> 64);
        return r >= p_ ? r - p_ : r;
    }

private:
    std::uint64_t p_;
    std::uint64_t inverse_;
    std::uint64_t r2_;
};

inline std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t p) {
    const Montgomery64 m(p);
    std::uint64_t result = m.to(1);
    std::uint64_t b = m.to(base);
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1) result = m.multiply(result, b);
        b = m.multiply(b, b);
    }
    return m.from(result);
}

// The inverse of a modulo the prime p, a not a multiple of p.
inline std::uint64_t inverse_mod(std::uint64_t a, std::uint64_t p) { return pow_mod(a, p - 2, p); }

// floor(w 2^52 / p): the companion of w for Shoup's multiplication by w
// modulo p, for w < p < 2^50.
constexpr std::uint64_t shoup_companion(std::uint64_t w, std::uint64_t p) {
    return static_cast<std::uint64_t>((static_cast<u128>(w) << 52) / p);
}

// -p^-1 modulo 2^52, for Montgomery's reduction with R = 2^52.
constexpr std::uint64_t montgomery_factor(std::uint64_t p) {
    std::uint64_t inverse = p;  // p^-1 modulo 2^3, since p is odd
    for (int i = 0; i < 5; ++i) inverse *= 2 - p * inverse;  // Newton: doubles the bits each time
    return (0 - inverse) & ((std::uint64_t{1} << 52) - 1);
}

// A root of unity of order exactly 2^ntt_two_adicity modulo the prime p of
// largest_ntt_primes: g^((p - 1) / 2^21) for the least quadratic nonresidue g.
// Time: a few modular powers.
std::uint64_t ntt_root_of_unity(std::uint64_t p);

}  // namespace detail

}  // namespace brickpaths
