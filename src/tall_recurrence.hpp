// Tall boards by the linear recurrence modulo primes: the count through a
// long middle of whole rows is leaving . T^K . arriving, a linear recurrence
// in K whose characteristic polynomial is T's; its K-th term is taken modulo
// enough NTT primes (8 at a time, one to a lane) by Bostan and Mori's
// halving, and the count rebuilt by the Chinese remainder theorem.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "board.hpp"
#include "ntt_lanes.hpp"
#include "progress.hpp"

namespace brickpaths {

// Whether count_tall_recurrence serves this query: 2 <= n <= 2^20 - 2 and a
// middle of whole rows between start and target (whole_row_middle).
// Time: O(n) steps of the corridor. Memory: O(1).
// Status: its refusals are those of count_tall_recurrence, which calls it;
//         each acceptance checked by the counts equal to the sweep's.
bool tall_recurrence_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Estimated seconds for count_tall_recurrence on `threads` threads of this
// machine, for an answer of about answer_bits bits.
// Time: O(1). Status: fitted to measured runs (bench/RESULTS.md).
double tall_recurrence_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                               double answer_bits, unsigned threads);

// Estimated peak bytes of count_tall_recurrence: each thread's transform
// tables and rows, the residues and the Chinese remainder trees.
// Time: O(1).
double tall_recurrence_bytes(const BoardParameters& p, double answer_bits, unsigned threads);

// The count from (x, r) to the target, as count_sweep, where
// tall_recurrence_applies; nullopt elsewhere; 0 once `progress` is cancelled.
// With a middle of K row pairs, for each group of 8 primes: the rows from the
// start to the middle and from its end to the target (sweeps in lanes), the
// first n terms u_i = leaving . T^i . arriving, T's characteristic
// polynomial Q by its banded recurrence, P = U Q* mod x^n (Q* reversed), and
// u_K = [x^K] P / Q* by halving. The groups are shared among `threads`
// threads (0: available_threads()).
// Time:   per prime about (2 rows + n) n cell additions for the ends and the
//         first terms, n^2 / 2 banded steps, and log2 K halvings of four
//         transforms of N = 2^ceil(log2(2n + 2)) points; the primes number
//         about bits / 49.9, bits the proven bound's; then O(M(b) log k) to
//         rebuild b bits from k primes.
// Memory: per thread about 1,100 N bytes (measured); the residues and the
//         rebuilding's trees, a few times the count.
// Status: equal to the sweep on every start and target of boards with n in
//         [2, 9] and on larger and deeper boards, from rows above, on and
//         below row 1 and near +-2^31, with each kernel that runs here and 1
//         to 5 threads (tall_recurrence_test).
std::optional<mpz_class> count_tall_recurrence(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                               const Progress& progress = {}, unsigned threads = 0,
                                               detail::NttKernel kernel = detail::best_ntt_kernel());

}  // namespace brickpaths
