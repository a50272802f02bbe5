// Tall boards by the linear recurrence modulo primes: the count through a
// long middle of whole rows is leaving . T^K . arriving, a linear recurrence
// in K whose characteristic polynomial is T's; its K-th term is taken modulo
// enough NTT primes (8 at a time, one to a lane) by Bostan and Mori's
// halving, and the count rebuilt by the Chinese remainder theorem.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"
#include "methods/residue_count.hpp"
#include "methods/tall_recurrence/ntt_lanes.hpp"

namespace brickpaths {

namespace detail {
struct TallSetup;
}

// Whether count_tall_recurrence serves this query: 2 <= n <= 2^24 - 2 (its
// transforms of 2n + 2 points within the longest that NTT primes below 2^50
// reach, 2^25), a target in row 0 or below that the start reaches, and no
// more rows to go than the primes of its transforms' length can rebuild (at
// two bits a row, and 3 n for the rows before they outnumber the columns).
// Time: O(1). Memory: O(1).
// Status: its refusals are those of count_tall_recurrence, which calls it;
//         each acceptance checked by the counts equal to the sweep's
//         (TallRecurrence.EqualsTheSweepOnEveryStartAndTargetOfNarrowBoards).
bool tall_recurrence_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Estimated seconds and peak bytes of count_tall_recurrence for `shape` on
// its threads, where it applies ({0, 0} elsewhere): the seconds per group
// of 8 primes times the rounds of groups over the threads, the bound and
// the rebuilding; the bytes each thread's transform tables and rows, the
// residues, or afterwards the Chinese remainder trees.
// Time: O(1). Memory: none.
// Status: the seconds fitted to measured runs (bench/RESULTS-tall.md); the
//         bytes against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost tall_recurrence_cost(const Shape& shape);

// The count from (x, r) to the target, as count_sweep, where
// tall_recurrence_applies; nullopt elsewhere; 0 once `progress` is cancelled.
// The count is [z^K] P / Q*, K the pairs of rows from the start's row (or
// row 0, from above it) to the target's: for each group of 8 primes, P and
// Q* at the N / 2 roots of unity from the column transfer (N =
// 2^ceil(log2 2n); see DESIGN.md), then the K-th term by halving. From
// above row 0, row 0's arrivals are swept in lanes and weight P's sources;
// where they span so much of row 0 that the first n terms cost less, those
// are taken instead, through a middle of whole rows. The number of primes
// comes from transfer_bound. The groups are shared among `threads` threads
// (0: available_threads()).
// The primes are those c 2^k + 1 below 2^50 of the k of the longest
// transform, N points (or 2n + 2 rounded up to a power of two where the
// first terms serve), and at least k = 21 (ntt_two_adicity_for). A bound
// that needs more primes than the form has is TooFewPrimes, before any
// group is counted.
// Time:   per group of 8 primes about 42 log2 n Montgomery products at each
//         of N / 2 points (17 more a source column from above row 0), and
//         log2(K / s) + 1 halvings of four transforms of N / 2 points (s the
//         series' threshold); the primes number about bits / 49.9; then
//         O(M(b) log k) to rebuild b bits from k primes.
// Memory: per thread about 400 N bytes and 160 KiB, and 512 bytes a column
//         more where the first terms serve (measured; tall_recurrence_cost
//         holds the fit); the residues and the rebuilding's trees, a few
//         times the count.
// Status: equal to the sweep on every start and target of boards with n in
//         [2, 9] and on larger and deeper boards, from rows above, on and
//         below row 1 and near +-2^31, with each kernel that runs here and 1
//         to 5 threads (TallRecurrence.EqualsTheSweepOnEveryStartAndTargetOfNarrowBoards,
//         TallRecurrence.EqualsTheSweepOnLargeBoardsWithAnyThreads).
std::optional<mpz_class> count_tall_recurrence(
    const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress = {},
    unsigned threads = 0, detail::NttKernel kernel = detail::best_ntt_kernel());

// The same count as groups of 8 NTT primes that a job can spread over its
// processes (see ResidueCount): each group's 8 residues of 64 bits as 16
// words of 32, low word first.
class TallRecurrenceCount final : public BoardGroupCount {
public:
    // The count from (x, r), its proven bound found here, of at least
    // `at_least` groups; the primes are the largest first, so its first k
    // groups are those of TallRecurrenceCount(p, x, r, k).
    // @param p, x, r  tall_recurrence_applies(p, x, r).
    // @param threads  for the rebuilding (0: available_threads()).
    // Time: the bound's (see transfer_bound). Memory: its rows.
    // Status: equal to count_sweep through count_groups_on_threads, whole
    //         and a range at a time, and rebuilt from its task
    //         (TallRecurrence.GroupsOfPrimesCombineToTheCountWhereverCounted).
    // @param two_adicity  the form of its primes, c 2^two_adicity + 1, at
    //         least that of its longest transform (0: that one; another serves
    //         only to test the primes of longer transforms on small boards).
    static std::unique_ptr<TallRecurrenceCount> bounded(
        const BoardParameters& p, std::int32_t x, std::int32_t r, std::size_t at_least = 1,
        detail::NttKernel kernel = detail::best_ntt_kernel(), unsigned threads = 0,
        unsigned two_adicity = 0);
    // The count that task() describes, or nothing for words that no
    // TallRecurrenceCount gives.
    static std::unique_ptr<TallRecurrenceCount> from_task(std::span<const std::int64_t> words);

    TallRecurrenceCount(const BoardParameters& p, std::int32_t x, std::int32_t r,
                        std::size_t groups, detail::NttKernel kernel = detail::best_ntt_kernel(),
                        unsigned threads = 0, unsigned two_adicity = 0);
    ~TallRecurrenceCount() override;

    std::size_t groups() const override { return groups_; }
    std::size_t residues_per_group() const override { return 2 * detail::ntt_lanes; }
    std::unique_ptr<Worker> worker() const override;
    mpz_class combine(std::span<const std::uint32_t> residues) const override;

protected:
    PrimesKind primes_kind() const override;

private:
    class GroupWorker;
    std::size_t groups_;
    std::shared_ptr<const detail::TallSetup> setup_;
    unsigned two_adicity_;  // of its primes, from its longest transform
    std::vector<std::uint64_t> primes_;
    detail::NttKernel kernel_;
    unsigned threads_;
};

namespace detail {

// Whole groups of the largest primes c 2^two_adicity + 1 whose product
// exceeds 2^(bits + 1): the groups a count of a proven bound of `bits` bits
// takes. TooFewPrimes where all the primes of the form do not.
// Time: O(1) beyond its primes (ntt_primes_from). Memory: O(1).
// Status: TallRecurrence.GroupsHoldTheBoundWithNoneToSpare.
std::size_t ntt_groups_for_bound(std::size_t bits, unsigned two_adicity);

}  // namespace detail

}  // namespace brickpaths
