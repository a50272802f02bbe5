// Primes for number-theoretic transforms, p = c 2^21 + 1 below 2^50, and the
// constants modulo one of them that setting up a transform needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modular.hpp"

namespace brickpaths {

// Every prime here is 1 modulo 2^ntt_two_adicity, so it has roots of unity
// of every power of two up to that order: transforms of up to 2^21 points.
inline constexpr unsigned ntt_two_adicity = 21;
// Below 2^50, so that products of two residues fit the 52-bit halves of a
// fused multiply-add and sums of a few residues fit a 64-bit word.
inline constexpr unsigned ntt_prime_bits = 50;
inline constexpr PrimeForm ntt_prime_form{ntt_prime_bits, ntt_two_adicity};
// How many primes of that form there are, the least 11 x 2^21 + 1, and the
// bits of their product (less a little): counted once by largest_primes
// itself, every candidate from the top down (bench/count_ntt_primes, about
// two minutes).
inline constexpr std::size_t ntt_prime_count = 31'929'546;
inline constexpr double ntt_prime_bits_in_all = 1.5489e9;

// The `count` largest primes c 2^21 + 1 below 2^50, largest first; the same
// list, and the same first primes, for every count.
// @param count  at most ntt_prime_count.
// Time:   that of largest_primes (modular.hpp) of ntt_prime_form: about
//         1 us a prime. The primes found are kept for the process's life, so
//         a second call costs only the copy.
// Memory: the primes, 8 bytes each.
// Status: NttPrimes.AreTheLargestPrimesOfTheirFormBelow2To50 (every
//         candidate down to the 300th prime by GMP's test, a longer call
//         extending the same list); the generator in
//         Modular.PrimeListsAreEveryPrimeOfTheForm.
std::vector<std::uint64_t> largest_ntt_primes(std::size_t count);

// Primes first .. first + count - 1 of that list.
// @param first + count  at most ntt_prime_count. Time: that of largest_ntt_primes for
// first + count the first time, then O(count). Memory: the result.
// Status: NttPrimes.AreTheLargestPrimesOfTheirFormBelow2To50 (the last ten
//         of a list of 2000).
std::vector<std::uint64_t> ntt_primes_from(std::size_t first, std::size_t count);

namespace detail {

// floor(w 2^52 / p): the companion of w for Shoup's multiplication by w
// modulo p, for w < p < 2^50.
constexpr std::uint64_t shoup_companion(std::uint64_t w, std::uint64_t p) {
    return static_cast<std::uint64_t>((static_cast<u128>(w) << 52) / p);
}

// -p^-1 modulo 2^52, for Montgomery's reduction with R = 2^52.
constexpr std::uint64_t montgomery_factor(std::uint64_t p) {
    return (0 - inverse_mod_2_64(p)) & ((std::uint64_t{1} << 52) - 1);
}

// A root of unity of order exactly 2^ntt_two_adicity modulo the prime p of
// largest_ntt_primes: g^((p - 1) / 2^21) for the least quadratic nonresidue g.
// Time: a few modular powers.
std::uint64_t ntt_root_of_unity(std::uint64_t p);

}  // namespace detail

}  // namespace brickpaths
