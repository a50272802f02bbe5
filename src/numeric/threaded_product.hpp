// A product of two large integers with its parts multiplied on threads.
#pragma once

#include <cstddef>

#include <gmpxx.h>

#include "machine/cut_offs.hpp"

namespace brickpaths {

using cut_offs::blocks_from_limbs;

// a * b, equal to mpz_mul. From `from_limbs` limbs in the smaller operand,
// on more than one thread, the operands are cut into blocks of equal limbs
// (the larger into more of them, so that every block product is near
// square), the block products made by mpz_mul on up to `threads` threads
// and added in at their offsets (for a square each pair of blocks once,
// added twice); GMP's own product runs on one thread. Smaller operands, or
// one thread: mpz_mul.
// @param a, b        any integers, either sign, zero included.
// @param threads     at most this many (0 or 1: mpz_mul on this thread).
// @param from_limbs  at least 2; blocks are at least half of it (smaller
//                    than the default only for tests on small numbers).
// Time:   about M(n) 2.5 / threads for n-bit operands on 4 threads, near
//         M(n) / 2.5 on 8 (the blocks cost more in all than one product).
// Memory: the block products, about twice the result, beside the result.
// Status: equal to mpz_mul on a table of shapes (balanced, unbalanced,
//         zero, one limb, negative, squares, around the threshold) on 1, 2,
//         3 and 8 threads (ThreadedProduct.EqualsGmpProduct, also under
//         ThreadSanitizer).
mpz_class multiply_on_threads(const mpz_class& a, const mpz_class& b, unsigned threads,
                              std::size_t from_limbs = blocks_from_limbs);

}  // namespace brickpaths
