// A proven upper bound on the size of a count, found before counting it, so
// that a count by residues knows how many primes it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "board/board.hpp"

namespace brickpaths {

// What one pass over the corridor learns.
struct CorridorBound {
    std::size_t bits = 0;     // the count is below 2^bits (0: the count is 0)
    std::uint64_t cells = 0;  // corridor cells swept, the start row included
    std::int64_t widest = 0;  // cells in the corridor's widest row
    // Some cell fell below the normal floating range and was rounded up by
    // far more than the usual relative error: bits may be well above the
    // count's (on wide and deep boards), though still a bound.
    bool lossy = false;
};

// A bound on count_sweep(p, x, r): the same sweep in double precision with
// every operation rounded upward, so that each cell is at least its count,
// and each row scaled by a power of two that keeps its largest cell near
// 2^980, so that nothing overflows. bits is then the exponent of the target
// cell plus the scaling: exactly the count's bits below 2^53 (the sums are
// exact there), and within one bit above in every test.
// @param p, x, r  as for count_sweep: any 32-bit values.
// Time:   O(corridor cells), a few floating additions a cell.
// Memory: two corridor rows of doubles (refused with std::bad_alloc when
//         they would not fit in memory).
// Status: >= the bits of the exact count on every board of the residue
//         sweep's tests and in the fuzzer's oracle; equal below 2^53 and on
//         the tall boards of bench/RESULTS.md (up to 175,626 bits)
//         (ResidueSweep.CountsOnEitherSideOfAProductOfPrimes).
CorridorBound answer_bound(const BoardParameters& p, std::int32_t x, std::int32_t r);

// The same bound with x87 long doubles, whose range of about 2^32765 keeps
// the cells of far wider and deeper boards apart; about 8 times slower.
// Time: O(corridor cells). Memory: two rows of long doubles.
// Status: >= the bits of the exact count on the boards of the residue
//         sweep's tests; equal to them on the deep board of those tests
//         where answer_bound is lossy
//         (AnswerBound.LongDoublesKeepWhatDoublesLoseOnWideDeepBoards).
CorridorBound answer_bound_wide(const BoardParameters& p, std::int32_t x, std::int32_t r);

// A bound on a tall board's count without a pass over it: the start's rows
// down to the first odd row from 1 on are swept as above (none or one from
// row 0 on), and the rest is bounded by the largest eigenvalue of T, the map
// across two whole rows, through a positive vector v close to T's Perron
// vector: T v <= lambda v with every rounding upward (Collatz and
// Wielandt), so that the count is at most alpha lambda^K (l . v) for the
// start's row below alpha v and the target's row l. v comes from shooting
// along the columns at the least root of det(I - zT), found by bisection.
// Returns nothing where that fails (a vector not positive, a lossy start);
// answer_bound then serves. bits counts the paths as answer_bound does.
// @param p  n >= 2, a target row from 1 on; x, r as for answer_bound.
// Time:   about 60 n shooting steps and the start's rows above row 1.
// Memory: three rows of n doubles.
// Status: at least the exact count's bits, within a few bits of it on
//         boards of many more rows than columns and within O(log n) on
//         others, within 1.3 n at either wall (TallRecurrence.BoundHoldsAndStaysClose,
//         TallRecurrence.BoundAtTheWallsStaysWithinAFractionOfTheWidth).
std::optional<CorridorBound> transfer_bound(const BoardParameters& p, std::int32_t x,
                                            std::int32_t r);

}  // namespace brickpaths
