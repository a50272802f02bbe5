// The residue sweep: the sweep's recurrence modulo many primes below 2^31,
// sixteen to a vector, the primes shared out among threads, and the count
// rebuilt from its residues by the Chinese remainder theorem. For tall boards
// of many-limb counts, where the limb sweep runs on one core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"
#include "methods/residue_count.hpp"
#include "methods/residue_sweep/group_sweep.hpp"
#include "methods/residue_sweep/residue_lanes.hpp"

namespace brickpaths {

// Whether count_residue_sweep counts this query by sweeping: the start on its
// row, at or above the target row (every other query counts 0 at once).
// Time: O(1). Status: tested on the edges of the board
//         (ResidueSweep.AppliesToStartsOnTheBoardAtOrAboveTheTarget).
bool residue_sweep_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// About how many seconds count_residue_sweep takes on this machine with
// `threads` threads, for an answer of about `answer_bits` bits: the bound's
// pass and the primes' passes shared among the threads a group at a time
// (residue_sweep_cost adds the reconstruction, as GMP's). Good to a small
// factor (see bench/RESULTS.md).
// @param p, x, r      where residue_sweep_applies(p, x, r).
// @param answer_bits  >= 0; threads >= 1.
// Time: O(1). Memory: none.
// Status: constants measured with bench/residue_sweep_program on the boards
//         of bench/RESULTS.md; within a factor of 1.5 of the runs there;
//         falling with threads (ResidueSweep.EstimateFallsWithThreadsAndGrowsWithTheAnswer).
double residue_sweep_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                             double answer_bits, unsigned threads);

// About the peak bytes of count_residue_sweep on `threads` threads, for a
// corridor whose widest row has `widest` cells and an answer of about
// `answer_bits` bits: a group's buffer of 64-byte cells a thread, the
// bound's two rows of doubles, and the primes' trees for the count's
// reconstruction.
// Time: O(1). Memory: none.
// Status: against measured peaks (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
double residue_sweep_bytes(double widest, double answer_bits, unsigned threads);

// residue_sweep_seconds and residue_sweep_bytes for `shape`, where it
// applies.
// Time: O(1). Memory: none.
// Status: through the two (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
Cost residue_sweep_cost(const Shape& shape);

// count_sweep(p, x, r), counted modulo enough primes that their product
// exceeds the proven bound of answer_bound. Returns 0 when `progress` is
// cancelled (no meaningful result).
// @param p, x, r  any 32-bit values; threads >= 1 (more than the primes'
//                 groups of 16 are not started).
// Time:   O(cells) for the bound, then O(cells x primes / 16) vector steps
//         shared among the threads, then O(M(b) log primes) to rebuild a
//         b-bit count; primes = about b / 31.
// Memory: per thread one corridor row of 64-byte cells (64 KiB a thread for
//         a width of 1000), plus the bound's two rows of doubles and the
//         product tree of the primes.
// Status: equal to count_sweep on every pair of cells of small boards, on
//         random mid-sized boards, near the products of the primes, on rows
//         near +-2^31, with 1 to 64 threads, with each kernel the processor
//         runs (all three on the AVX-512 machine of bench/RESULTS.md)
//         (ResidueSweep.EqualsTheSweepOnEveryPairOfCellsOfSmallBoards,
//         ResidueSweep.SameCountWithAnyNumberOfThreads,
//         ResidueSweep.EveryKernelCountsModuloSmallPrimes); clean under
//         ThreadSanitizer.
mpz_class count_residue_sweep(const BoardParameters& p, std::int32_t x, std::int32_t r,
                              const Progress& progress, unsigned threads);

// count_residue_sweep as a ResidueCount, for counts whose groups are counted
// elsewhere too: group g holds primes 16g to 16g + 15 of the largest below
// 2^31, as many groups as the proven bound needs (one, of no use, for a
// count of 0). The object refers to itself: it is neither copied nor moved.
class ResidueSweepCount final : public BoardGroupCount {
public:
    // The count from (x, r), with its bound found here (in long doubles as
    // well where the double bound is lossy and the groups would take many
    // rounds of `threads` threads, those of the whole job), of at least
    // `at_least` groups. Its first k groups are those of
    // ResidueSweepCount(p, x, r, k), whatever the bound: the primes are the
    // largest, largest first.
    // @param p, x, r  residue_sweep_applies(p, x, r); threads >= 1.
    // Time:   the bound's pass over the corridor, O(cells); the primes.
    // Memory: the bound's two rows, then a prime a lane.
    // Status: equal to count_sweep through count_groups_on_threads in the
    //         residue sweep's tests, whole, a range at a time, and with its
    //         first groups counted before the bound
    //         (ResidueSweepCount.AnySplitOfItsGroupsCombinesToTheCount,
    //         ResidueSweepCount.ItsFirstGroupsAreCountedBeforeItsBound).
    static std::unique_ptr<ResidueSweepCount> bounded(const BoardParameters& p, std::int32_t x,
                                                      std::int32_t r, unsigned threads,
                                                      std::size_t at_least = 1);
    // How many of the first groups `threads` threads should count, one
    // each, while the bound is found: none on a small corridor, and never
    // more than a crude bound could need. They are used whatever the bound.
    // Time: O(rows) to find the corridor's widest row. Memory: O(1).
    // Status: the residue sweep's tests, through count_residue_sweep
    //         (ResidueSweepCount.ItsFirstGroupsAreCountedBeforeItsBound).
    static std::size_t early_groups(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                    unsigned threads);
    // The count that task() describes, or nothing for words that no
    // ResidueSweepCount gives (a wrong length, values past 32 bits, no
    // groups, a start off its row).
    // Time: the primes, O(groups log groups). Memory: a prime a lane.
    // Status: rebuilt from its own task(), and words of no count refused
    //         (ResidueSweepCount.TasksThatNoCountGivesAreRefused).
    static std::unique_ptr<ResidueSweepCount> from_task(std::span<const std::int64_t> words);

    ResidueSweepCount(const BoardParameters& p, std::int32_t x, std::int32_t r, std::size_t groups);
    ResidueSweepCount(const ResidueSweepCount&) = delete;
    ResidueSweepCount& operator=(const ResidueSweepCount&) = delete;

    std::size_t groups() const override { return groups_.size(); }
    std::size_t residues_per_group() const override { return detail::lanes; }
    std::unique_ptr<Worker> worker() const override;
    mpz_class combine(std::span<const std::uint32_t> residues) const override;

protected:
    PrimesKind primes_kind() const override;

private:
    class SweepWorker;
    std::vector<std::uint32_t> primes_;
    std::vector<detail::LaneCell> groups_;
    detail::GroupSweep sweep_;
};

namespace detail {

// count_sweep(p, x, r) modulo the product of `primes`, by `kernel`, in bands
// of `shape`.
// @param primes  distinct primes below 2^31, at least one.
// Time and memory: those of count_residue_sweep without the bound.
// Status: equal to count_sweep reduced modulo the product
//         (ResidueSweep.EveryKernelCountsModuloSmallPrimes).
mpz_class count_residues_modulo(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                std::span<const std::uint32_t> primes, const Progress& progress,
                                unsigned threads, LaneKernel kernel, ResidueShape shape = {});

}  // namespace detail

}  // namespace brickpaths
