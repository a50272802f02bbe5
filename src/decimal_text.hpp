// A count's decimal text, the halves of a large one converted on threads.
#pragma once

#include <string>

#include <gmpxx.h>

namespace brickpaths {

// The decimal digits of `value`, byte for byte what mpz_get_str(nullptr, 10,
// value) gives ("-" before a negative one, "0" for zero). Past about 10^5
// digits, on more than one thread, the number is split by powers of ten
// (10^(k 2^j), each dividing as 5^(k 2^j) after a shift, each power of five
// the square of the one before), the remainder zero-padded to its power's
// digits; the pieces are shared among the threads from one queue, so that
// threads done with small pieces take the parts of large ones.
// @param threads  at most this many (0: available_threads()).
// Time:   O(M(b) log b) for b bits; the lower levels of the splitting spread
//         over the threads, the top divisions each on one.
// Memory: the powers of five (below the value's size) and the pieces in
//         hand, a few times the value.
// Status: equal to mpz_get_str on random values of 1 to 10^6 digits, on
//         powers of ten and their neighbours, on negative values and on 0,
//         with 1 to 8 threads (decimal_text_test, also under ThreadSanitizer).
std::string decimal_text(const mpz_class& value, unsigned threads = 0);

}  // namespace brickpaths
