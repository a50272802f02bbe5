// Primes for number-theoretic transforms, p = c 2^k + 1 below 2^50, one
// list for each k a transform's length needs, and the constants modulo one
// of them that setting up a transform needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/modular.hpp"

namespace brickpaths {

// Below 2^50, so that products of two residues fit the 52-bit halves of a
// fused multiply-add and sums of a few residues fit a 64-bit word.
inline constexpr unsigned ntt_prime_bits = 50;
// A prime c 2^k + 1 has roots of unity of every power of two up to 2^k, so
// it serves transforms of up to 2^k points. Transforms of up to 2^21 points
// all take the primes of k = 21, the most there are; a longer transform
// takes those of its own length, half as many for each doubling.
inline constexpr unsigned least_ntt_two_adicity = 21;
inline constexpr unsigned most_ntt_two_adicity = 25;

constexpr PrimeForm ntt_prime_form(unsigned two_adicity) { return {ntt_prime_bits, two_adicity}; }

// The k whose primes a transform of `points` points takes: at least
// least_ntt_two_adicity, and 2^k >= points.
// @param points  at most 2^most_ntt_two_adicity.
// Time, Memory: O(1). Status: NttPrimes.EachTransformLengthHasItsForm.
unsigned ntt_two_adicity_for(std::size_t points);

// How many primes of a form there are, the least of them and the bits of
// their product (rounded down): counted by largest_primes itself, every
// candidate from the top down (bench/count_ntt_primes; about two minutes
// for k = 21, less for the others).
struct NttPrimeSupply {
    std::size_t count;
    std::uint64_t least;
    double bits;
};
inline constexpr NttPrimeSupply ntt_prime_supply[most_ntt_two_adicity + 1 - least_ntt_two_adicity] =
    {
        {31'929'546, 11 * (std::uint64_t{1} << 21) + 1, 1.5489e9},  // k = 21
        {15'962'094, 25 * (std::uint64_t{1} << 22) + 1, 7.7434e8},  // k = 22
        {7'978'742, 20 * (std::uint64_t{1} << 23) + 1, 3.8706e8},   // k = 23
        {3'990'683, 10 * (std::uint64_t{1} << 24) + 1, 1.9359e8},   // k = 24
        {1'994'339, 5 * (std::uint64_t{1} << 25) + 1, 9.6747e7},    // k = 25
};
// The supply of primes c 2^two_adicity + 1.
// @param two_adicity  least_ntt_two_adicity to most_ntt_two_adicity.
constexpr const NttPrimeSupply& ntt_primes_of(unsigned two_adicity) {
    return ntt_prime_supply[two_adicity - least_ntt_two_adicity];
}

// Primes first .. first + count - 1 of the list of primes c 2^two_adicity +
// 1 below 2^50, largest first: the same list, and the same first primes,
// for every call.
// @param two_adicity    least_ntt_two_adicity to most_ntt_two_adicity.
// @param first + count  at most ntt_primes_of(two_adicity).count; more is
//                       std::invalid_argument.
// Time:   that of largest_primes (modular.hpp) for the primes not yet found,
//         about 1 us a prime; the primes found are kept for the process's
//         life, so a later call costs the copy.
// Memory: the primes, 8 bytes each.
// Status: NttPrimes.AreTheLargestPrimesOfTheirFormBelow2To50 (every
//         candidate of each form down to its 300th prime by GMP's test, a
//         later call extending the same list); the generator in
//         Modular.PrimeListsAreEveryPrimeOfTheForm.
std::vector<std::uint64_t> ntt_primes_from(unsigned two_adicity, std::size_t first,
                                           std::size_t count);

// The `count` largest of them.
inline std::vector<std::uint64_t> largest_ntt_primes(std::size_t count,
                                                     unsigned two_adicity = least_ntt_two_adicity) {
    return ntt_primes_from(two_adicity, 0, count);
}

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

// A root of unity of order exactly `order` modulo the prime p:
// g^((p - 1) / order) for the least quadratic nonresidue g.
// @param order  a power of two, 2 or more, dividing p - 1.
// Time: a few modular powers.
// Status: NttPrimes.AreTheLargestPrimesOfTheirFormBelow2To50 (its order, on
//         each form's first 2000 primes).
std::uint64_t ntt_root_of_unity(std::uint64_t p, std::uint64_t order);

}  // namespace detail

}  // namespace brickpaths
