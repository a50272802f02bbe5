// Primes for counting modulo many moduli at once, and the number rebuilt from
// its residues by the Chinese remainder theorem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gmpxx.h>

namespace brickpaths {

// The `count` largest primes below 2^31, largest first. Below 2^31 so that
// the sum of two residues fits in 32 bits.
// @param count  at most 10^7 (there are about 10^8 such primes).
// Time:   O(count log count) sieving over a window of about 22 x count
//         numbers below 2^31, with the primes up to 46341.
// Memory: the window, one byte a number, and the result.
// Status: tested against trial division on the first and last few hundred;
//         the primes near 2^31 checked against known values.
std::vector<std::uint32_t> largest_primes_below_2_31(std::size_t count);

// The product of the first `count` of `primes`, exactly.
// Time: O(M(b) log count) for a b-bit product; Memory: O(b log count) bits.
// Status: tested against a plain running product.
mpz_class product_of(std::span<const std::uint32_t> primes);
mpz_class product_of(std::span<const std::uint64_t> primes);

// The unique number in [0, M) congruent to residues[i] modulo primes[i] for
// every i, where M is the product of the primes.
// @param primes    distinct primes (pairwise coprime is enough), each below
//                  2^32; residues[i] < primes[i]; both the same length, at
//                  least one.
// Time:   O(M(b) log k) for k primes and a b-bit M: a product tree, a
//         remainder tree of M modulo the squares of its nodes, and the sum
//         sum residues[i] x (M / p_i)^-1 x (M / p_i) built up the same tree.
// Memory: the product tree, O(b log k) bits.
// Status: tested against GMP's integers reduced prime by prime, on random
//         values of up to 10^5 bits and on 0, 1 and M - 1.
mpz_class reconstruct_from_residues(std::span<const std::uint32_t> primes,
                                    std::span<const std::uint32_t> residues, unsigned threads = 1);
// The same for primes below 2^63 (those of largest_ntt_primes).
mpz_class reconstruct_from_residues(std::span<const std::uint64_t> primes,
                                    std::span<const std::uint64_t> residues, unsigned threads = 1);

// The peak bytes of reconstruct_from_residues (and of product_of before it)
// for a product of `bits` bits from primes of about 31 bits: the tree's
// levels of b bits each, the remainders of twice that on the way down, and
// an allocated number of at least 32 bytes for each of the k leaves in
// each of the three trees.
// Time, Memory: O(1).
// Status: at or above the measured peak from 10^4 to 6 x 10^6 bits (within
//         1.4 of it at the top; tests/memory_estimate_test.cpp).
double reconstruction_peak_bytes(double bits);

}  // namespace brickpaths
