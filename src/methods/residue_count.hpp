// A count made of independent groups of residues modulo primes, rebuilt by
// the Chinese remainder theorem: the shape every residue method shares, so
// that its groups can be counted on this process's threads or spread over
// the processes of a job without the method knowing where.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"

namespace brickpaths {

class ResidueCount {
public:
    // One thread's means of counting groups: its scratch memory, reused
    // from group to group.
    class Worker {
    public:
        virtual ~Worker() = default;
        // Group g's residues into `residues` (residues_per_group() of them);
        // false when `progress` was cancelled first (then they mean nothing).
        virtual bool count(std::size_t g, std::span<std::uint32_t> residues,
                           const Progress& progress) = 0;
    };

    virtual ~ResidueCount() = default;

    // How many groups the count is made of, at least 1.
    virtual std::size_t groups() const = 0;
    // Residues in every group.
    virtual std::size_t residues_per_group() const = 0;
    // A worker for one thread; several may count different groups at once.
    // Throws std::bad_alloc when its scratch memory cannot be had.
    virtual std::unique_ptr<Worker> worker() const = 0;
    // The count from every group's residues, group 0's first.
    // @param residues  groups() x residues_per_group() values.
    virtual mpz_class combine(std::span<const std::uint32_t> residues) const = 0;
    // Integers from which the planner's residue_count_of_task rebuilds the
    // same count (the same groups) in another process; the method's name is
    // not among them.
    virtual std::vector<std::int64_t> task() const = 0;
    // Integers that name its groups' residues whatever their number: two
    // counts of one method whose identities are equal have the same
    // residues in every group both have (a group saved by one serves the
    // other). The method's name is not among them.
    virtual std::vector<std::int64_t> identity() const = 0;
};

// Where a count's finished groups are kept across runs, so that a count
// stopped before its end can be taken up again (a checkpoint): the groups
// an earlier run saved, and a place to save more.
class SavedGroups {
public:
    virtual ~SavedGroups() = default;
    // Calls `each` with every group saved below `groups` and its residues,
    // each group once, in no set order.
    virtual void for_each(
        std::size_t groups,
        const std::function<void(std::size_t g, std::span<const std::uint32_t> residues)>&
            each) = 0;
    // Keeps group g's residues. Calls come one at a time. Never throws: a
    // failure to save is reported by the saver, once, and saving stops.
    virtual void save(std::size_t g, std::span<const std::uint32_t> residues) noexcept = 0;
};

// What a method's ResidueCount::task() holds: the board (n, c, d), the start
// (x, r) and how many groups, as n, c, d, x, r and the groups.
struct GroupTask {
    BoardParameters p;  // n, c and d are read and written, the rest left 0
    std::int32_t x;
    std::int32_t r;
    std::size_t groups;

    std::vector<std::int64_t> words() const;
    // The task that `words` describe: six words, the first five 32-bit
    // values and the groups in [1, most_groups]; nothing for other words.
    // Time, Memory: O(1).
    // Status: ResidueSweepCount.TasksThatNoCountGivesAreRefused,
    //         TallRecurrence.GroupsOfPrimesCombineToTheCountWhereverCounted.
    static std::optional<GroupTask> read(std::span<const std::int64_t> words,
                                         std::int64_t most_groups);
};

// A count of prime groups on a board from a start, as both residue methods
// make it: the board and the start it keeps, the task that names them and
// its groups, and its identity: the board, the start and its primes' kind.
class BoardGroupCount : public ResidueCount {
public:
    std::vector<std::int64_t> task() const override {
        return GroupTask{p_, x_, r_, groups()}.words();
    }
    std::vector<std::int64_t> identity() const override {
        std::vector<std::int64_t> words = GroupTask{p_, x_, r_, 0}.words();
        words.pop_back();
        const PrimesKind kind = primes_kind();
        words.insert(words.end(), {kind.bits, kind.two_adicity, kind.largest});
        return words;
    }

protected:
    // Which primes its groups take, largest first: those below 2^bits that
    // are 1 modulo 2^two_adicity, the first of them `largest`.
    struct PrimesKind {
        std::int64_t bits;
        std::int64_t two_adicity;
        std::int64_t largest;
    };
    virtual PrimesKind primes_kind() const = 0;

    BoardGroupCount(const BoardParameters& p, std::int32_t x, std::int32_t r)
        : p_(p), x_(x), r_(r) {}

    BoardParameters p_;
    std::int32_t x_;
    std::int32_t r_;
};

// Which groups count_groups_on_threads counts, and where their residues go.
struct GroupsToCount {
    // The groups, taken in this order; each below count.groups().
    std::span<const std::size_t> groups;
    // The i-th listed group's residues at i x count.residues_per_group().
    std::span<std::uint32_t> residues;
    // Groups of the whole counted before these, for the fraction reported:
    // (done_before + done) / (done_before + groups.size()).
    std::size_t done_before = 0;
    // Hears the index in `groups` of each group as it is in, one at a time.
    std::function<void(std::size_t i)> finished;
};

// Counts the listed groups of `count` on up to `threads` threads, this one
// among them (by Workers, worker_threads.hpp). Threads take the next group
// from a shared counter; a thread that cannot be started or given its
// worker leaves its share to the others. `progress` hears the fraction done.
// Returns false when cancelled; rethrows the first exception of any thread
// (std::bad_alloc among them) once all have stopped.
// @param threads >= 1.
// Time:   the listed groups' counts shared among the threads.
// Memory: one worker a thread.
// Status: through the residue sweep's tests of ResidueSweepCount with 1 to 5
//         threads and ranges that start and end inside the groups
//         (ResidueSweepCount.AnySplitOfItsGroupsCombinesToTheCount); lists
//         with holes through count_with_saved_groups's tests.
bool count_groups_on_threads(const ResidueCount& count, const GroupsToCount& work, unsigned threads,
                             const Progress& progress);
// Groups [first, end) into `residues`, the groups' residues in order.
// @param first <= end <= count.groups(); residues.size() = (end - first) x
//        count.residues_per_group().
bool count_groups_on_threads(const ResidueCount& count, std::size_t first, std::size_t end,
                             std::span<std::uint32_t> residues, unsigned threads,
                             const Progress& progress);

// The whole count from its groups saved by earlier runs and the rest
// counted here on up to `threads` threads, each saved to `saved` as it is
// in; combined. `progress` is told how much was saved before (resume_from)
// and hears the fraction of the whole done. Returns 0 when cancelled (the
// groups counted stay saved).
// Time:   the groups not saved, shared among the threads; the combination.
// Memory: the whole count's residues and one worker a thread.
// Status: ResidueCount.SavedGroupsAreNotCountedAgain (with either method,
//         saved groups anywhere among the rest, a saver that fails).
mpz_class count_with_saved_groups(const ResidueCount& count, unsigned threads,
                                  const Progress& progress, SavedGroups& saved);

// Groups of `primes_a_group` primes of about `bits_per_prime` bits each
// whose product exceeds 2^bits: bits + 1 over the bits a group holds, rounded
// up. A count takes it as its first guess and checks it against its primes'
// product; an estimate of a count of about answer_bits bits asks it for
// answer_bits + 1, its own rounding's bit.
// Time, Memory: O(1).
inline std::size_t groups_holding(double bits, double bits_per_prime, std::size_t primes_a_group) {
    return static_cast<std::size_t>(
        std::ceil((bits + 1) / bits_per_prime / static_cast<double>(primes_a_group)));
}

// Thrown where a count's proven bound needs more primes of its kind than
// there are: found before any group is counted, so that the query is refused
// rather than counted in vain.
class TooFewPrimes : public std::length_error {
public:
    using std::length_error::length_error;
};

// Groups [begin, end) of a count.
struct GroupRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

}  // namespace brickpaths
