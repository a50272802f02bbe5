// A count's decimal text, the parts of a large one converted on threads.
#pragma once

#include <cstddef>
#include <string>

#include <gmpxx.h>

namespace brickpaths {

// The decimal digits of `value`, byte for byte what mpz_get_str(nullptr, 10,
// value) gives ("-" before a negative one, "0" for zero). Past about 10^5
// digits, on more than one thread, the number is split by powers of ten
// (10^(k 2^j), each dividing as 5^(k 2^j) after a shift, each power of five
// the square of the one before), the remainder zero-padded to its power's
// digits; the pieces are shared among the threads from one queue, widest
// first, so that threads done with small pieces take the parts of large
// ones. From 4 threads on, the top splits (powers past 2 million digits),
// whose few pieces would leave threads waiting, are made by products on the
// threads left free (multiply_on_threads): the top one from GMP's quotient
// by the top bits of its power, the two levels under it from reciprocals of
// their powers, which free threads make while the top one divides; each
// quotient then checked and moved to the exact one by its remainder. On one
// thread: mpz_get_str, which the splitting only slows.
// @param threads  at most this many (0: available_threads()).
// Time:   O(M(b) log b) for b bits; at 39.6 million digits on 8 threads
//         2.8 to 3.4 times faster than mpz_get_str (medians of 5 to 7
//         whole-process pairs on a shared machine; 3.2 s against 10.8 s
//         when quiet) and 1.25 times faster than the plain splits; on 2
//         threads, the plain splits, 1.6 times.
// Memory: the powers of five (below the value's size), two reciprocals of
//         about half their size and the pieces in hand, a few times the
//         value: GMP's peak 12 times the value's bytes at 39.6 million
//         digits on 8 threads (7 with the plain splits, 7 for mpz_get_str).
// Status: equal to mpz_get_str on random values of 1 to 10^6 digits, on
//         powers of ten and their neighbours, on negative values and on 0,
//         with 1 to 8 threads, and with the threaded splits from small
//         powers on (DecimalText.EqualsGmpByteForByte,
//         .SplitsByProductsEqualGmp, the latter with powers of ten and
//         their neighbours at the level sizes); a failing allocation on any
//         thread is the call's exception and stops the others
//         (.FailureOnOneThreadIsTheCallsException); also under
//         ThreadSanitizer.
std::string decimal_text(const mpz_class& value, unsigned threads = 0);

// The least threads with which decimal_text makes its top splits by
// threaded products (on fewer their extra work costs what they save).
inline constexpr unsigned decimal_products_from_threads = 4;

namespace detail {

// decimal_text with the threaded splits from powers of `products_from`
// digits on and the products on threads from `blocks_from` limbs (see
// multiply_on_threads): the same splitting on values small enough for many
// cases in a test.
// @param products_from  digits; the split's leaves are 16384 digits.
// @param blocks_from    at least 2.
// Time, Memory, Status: those of decimal_text.
std::string decimal_text_with(const mpz_class& value, unsigned threads, std::size_t products_from,
                              std::size_t blocks_from);

}  // namespace detail

}  // namespace brickpaths
