// The ranks of an MPI job: rank 0 runs the program and spreads each count of
// prime groups over every rank; the others count the shares it sends them.
// Only the MPI program links this; the rest of the program sees a Job.
#pragma once

#include <mpi.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "planner/planner.hpp"

namespace brickpaths::mpi {

// What every rank brings, gathered at rank 0 when the job starts: its
// machine's name, its threads and memory budget, and the time a message and
// a byte take between it and rank 0 (a few round trips measured).
// Collective: every rank calls it once, first. On ranks other than 0 only
// the returned thread counts' size means anything.
// Time: a few round trips to each rank. Memory: O(ranks).
// Status: the MPI program's tests on 1 to 4 ranks
//         (Mpi.WritesWhatThePlainProgramWritesOnOneToFourRanks).
struct JobCapacity {
    Spread spread;
    std::vector<unsigned> threads;   // each rank's, rank 0's first
    std::vector<std::string> hosts;  // each rank's machine (MPI_Get_processor_name)
};
JobCapacity gather_capacity(MPI_Comm comm);

// Rank 0's side of the job: each count's groups handed out in batches (for
// each thread of the rank a quarter of what each of the job's threads would
// have left, at least a group; two held by each rank) as the ranks answer,
// first the early groups while rank 0 finds the bound, then the rest; rank
// 0's batches counted on its own threads while its main thread watches the
// others, every residue gathered here and combined. A batch out four times
// as long as the slowest answer (at least 2 s) once nothing is left is
// handed to a rank with room and the first answer taken. Nothing waits on a
// rank without also watching the others: a rank that runs out of memory or
// fails ends the count at once (std::bad_alloc, CountFailed), the others
// stopped and heard from.
// Status: the MPI program's tests: byte-identical to the plain program on 1
//         to 4 ranks, counts with fewer groups than ranks among them; a rank
//         killed mid-count; a rank stopped mid-count
//         (Mpi.StoppedRankCannotHoldTheJob); a rank whose address space is
//         cut while it runs.
class RankZeroJob final : public Job {
public:
    RankZeroJob(MPI_Comm comm, JobCapacity capacity);
    const Spread& spread() const override { return capacity_.spread; }
    mpz_class count(const SpreadCount& count, const Progress& progress) override;
    // Whether an MPI call failed, after which the job cannot be ended
    // politely (the MPI program then aborts it).
    bool broken() const { return broken_; }
    // Tells every other rank that there is nothing more to count, and
    // returns whether each said it has stopped within stop_patience (a rank
    // that did not may be stopped or cut off and would hold MPI_Finalize up
    // for good: the MPI program then aborts the job).
    bool stop_ranks();
    // Whether a rank still holds a batch another rank counted in its place
    // (it stalled): it may never finish, so the job cannot end politely
    // (the MPI program then aborts it with the status it would have had).
    bool waiting_on_stalled_ranks() const;

private:
    class HandOut;
    // A batch handed to a rank and not yet answered: its count and index.
    struct Handed {
        std::int64_t serial = 0;
        std::size_t batch = 0;
    };

    MPI_Comm comm_;
    JobCapacity capacity_;
    bool broken_ = false;
    std::int64_t serial_ = 0;  // of the counts so far: cancels name the count they stop
    std::vector<std::deque<Handed>> handed_;  // each rank's, in the order sent
};

// The loop of every rank but 0: counts each share rank 0 sends on this
// process's threads, answering with its residues or why it could not, until
// rank 0 says stop. Returns the exit status: 0, or 1 when an MPI call failed.
// Time: that of the shares. Memory: a share's residues and one worker a
// thread.
// Status: the MPI program's tests on 2 to 4 ranks
//         (Mpi.WritesWhatThePlainProgramWritesOnOneToFourRanks,
//         Mpi.StoppedRankCannotHoldTheJob).
int serve_rank_zero(MPI_Comm comm);

}  // namespace brickpaths::mpi
