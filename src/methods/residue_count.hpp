// A count made of independent groups of residues modulo primes, rebuilt by
// the Chinese remainder theorem: the shape every residue method shares, so
// that its groups can be counted on this process's threads or spread over
// the processes of a job without the method knowing where.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "board.hpp"
#include "progress.hpp"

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
// make it: the board and the start it keeps, and the task that names them
// and its groups.
class BoardGroupCount : public ResidueCount {
public:
    std::vector<std::int64_t> task() const override {
        return GroupTask{p_, x_, r_, groups()}.words();
    }

protected:
    BoardGroupCount(const BoardParameters& p, std::int32_t x, std::int32_t r)
        : p_(p), x_(x), r_(r) {}

    BoardParameters p_;
    std::int32_t x_;
    std::int32_t r_;
};

// Counts groups [first, end) of `count` on up to `threads` threads, this one
// among them (by Workers, worker_threads.hpp), into `residues` (the groups'
// residues in order). Threads take the next group from a shared counter; a
// thread that cannot be started or given its worker leaves its share to the
// others. `progress` hears the fraction of these groups done. Returns false
// when cancelled; rethrows the first exception of any thread (std::bad_alloc
// among them) once all have stopped.
// @param first <= end <= count.groups(); residues.size() = (end - first) x
//        count.residues_per_group(); threads >= 1.
// Time:   (end - first) groups' counts shared among the threads.
// Memory: one worker a thread.
// Status: through the residue sweep's tests of ResidueSweepCount with 1 to 5
//         threads and ranges that start and end inside the groups
//         (ResidueSweepCount.AnySplitOfItsGroupsCombinesToTheCount).
bool count_groups_on_threads(const ResidueCount& count, std::size_t first, std::size_t end,
                             std::span<std::uint32_t> residues, unsigned threads,
                             const Progress& progress);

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

// Groups [begin, end) of a count.
struct GroupRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

}  // namespace brickpaths
