/*
 * Sets up an MPI job, runs the ranks other than 0 and shuts them down. All ranks first enter
 * gather_capacity together, where rank 0 learns threads, memory, host names and link speeds while
 * the others echo its timing messages. The others then sit in serve_rank_zero, answering one share
 * at a time through count_share until a stop arrives. RankZeroJob hands out the shares and ends
 * with stop_ranks. Counts are told apart by a growing serial number, so a rank remembers only the
 * latest one cancelled.
 */
#include "mpi/mpi_job.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "machine/cut_offs.hpp"
#include "machine/memory_budget.hpp"
#include "machine/thread_count.hpp"
#include "mpi/mpi_messages.hpp"

namespace brickpaths::mpi {

using namespace messages;

namespace {

// A share's words: the count's serial number, its first and end group,
// then the task.
constexpr std::size_t share_header = 3;

// One share for this rank: its residues, or why there are none. A cancel
// for this count stops it; `cancelled` is the latest count cancelled.
std::pair<std::vector<std::uint32_t>, std::optional<Failure>> count_share(
    MPI_Comm comm, std::span<const std::int64_t> words, std::int64_t& cancelled) {
    // Signs and order are checked before the casts to size_t below, where a negative bound would
    // turn into a huge one. An empty range (first == end) passes.
    if (words.size() <= share_header || words[1] < 0 || words[2] < words[1]) return {{}, bad_task};
    const std::int64_t serial = words[0];
    // A rank may hold several shares of one count. If the cancel for serial 5 is read while the
    // first is being counted, the next share of 5 is still queued and is answered here without any
    // work.
    if (serial <= cancelled) return {{}, Failure::cancelled};
    const std::unique_ptr<ResidueCount> count = residue_count_of_task(words.subspan(share_header));
    const auto first = static_cast<std::size_t>(words[1]);
    const auto end = static_cast<std::size_t>(words[2]);
    // The upper bound can be checked only once the count is rebuilt from the task, and must be
    // before the residues are sized from it.
    if (!count || end > count->groups()) return {{}, bad_task};
    std::vector<std::uint32_t> residues((end - first) * count->residues_per_group());
    LocalShare share(*count, first, end, residues);
    Pause pause;
    while (!share.done()) {
        if (waiting(comm, 0, cancel_tag)) {
            std::int64_t which = 0;
            check(MPI_Recv(&which, 1, MPI_INT64_T, 0, cancel_tag, comm, MPI_STATUS_IGNORE));
            cancelled = std::max(cancelled, which);
            // A cancel for another count only raises the mark; this share goes on.
            if (which == serial) share.cancel();
        }
        pause.wait(std::chrono::microseconds{1000});
    }
    const bool stopped = share.cancelled();
    share.stop();
    // A failure is looked at before the cancel, so a share that failed and was also cancelled
    // reports its failure.
    if (share.failure()) return {{}, failure_of(share.failure())};
    if (stopped) return {{}, Failure::cancelled};
    return {std::move(residues), std::nullopt};
}

}  // namespace

JobCapacity gather_capacity(MPI_Comm comm) {
    int rank = 0;
    int size = 1;
    check(MPI_Comm_rank(comm, &rank));
    check(MPI_Comm_size(comm, &size));
    const unsigned long long own[2] = {available_threads(), memory_budget()};
    // Two values a rank: threads of rank k at 2k, its memory at 2k + 1. MPI ignores the receive
    // buffer on ranks other than 0, so theirs stays empty.
    std::vector<unsigned long long> all(rank == 0 ? 2 * static_cast<std::size_t>(size) : 0);
    check(
        MPI_Gather(own, 2, MPI_UNSIGNED_LONG_LONG, all.data(), 2, MPI_UNSIGNED_LONG_LONG, 0, comm));
    char name[MPI_MAX_PROCESSOR_NAME] = {};
    int name_length = 0;
    check(MPI_Get_processor_name(name, &name_length));
    std::vector<char> names(rank == 0 ? MPI_MAX_PROCESSOR_NAME * static_cast<std::size_t>(size)
                                      : 0);
    check(MPI_Gather(name, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, names.data(), MPI_MAX_PROCESSOR_NAME,
                     MPI_CHAR, 0, comm));

    // Each link timed by the best of a few round trips, of a byte and of
    // 64 KiB: the latency and the time a byte takes.
    constexpr int trips = 3;
    constexpr int large = 1 << 16;
    std::vector<char> buffer(large);
    JobCapacity capacity;
    if (rank != 0) {
        // The number of echoes must match rank 0's loop below, six for each rank, or one side
        // waits forever. Each reply has the length of what came in.
        for (int trip = 0; trip < 2 * trips; ++trip) {
            MPI_Status status;
            check(MPI_Recv(buffer.data(), large, MPI_BYTE, 0, echo_tag, comm, &status));
            check(MPI_Send(buffer.data(), elements(status, MPI_BYTE), MPI_BYTE, 0, echo_tag, comm));
        }
        return capacity;
    }
    Spread& spread = capacity.spread;
    spread.processes = static_cast<unsigned>(size);
    // Starts from rank 0's own budget, since a minimum taken from zero would stay zero.
    spread.least_bytes = static_cast<double>(all[1]);
    for (std::size_t k = 0; k < static_cast<std::size_t>(size); ++k) {
        const auto threads = static_cast<unsigned>(std::max<unsigned long long>(all[2 * k], 1));
        capacity.threads.push_back(threads);
        const char* host = names.data() + k * MPI_MAX_PROCESSOR_NAME;
        capacity.hosts.emplace_back(host, ::strnlen(host, MPI_MAX_PROCESSOR_NAME));
        spread.threads += threads;
        spread.most_threads = std::max(spread.most_threads, threads);
        spread.least_bytes = std::min(spread.least_bytes, static_cast<double>(all[2 * k + 1]));
    }
    // Ranks are timed one after another, so the round trips to one do not compete with those to
    // the next.
    for (int k = 1; k < size; ++k) {
        double best[2] = {1e9, 1e9};
        for (int trip = 0; trip < 2 * trips; ++trip) {
            const int bytes = trip < trips ? 1 : large;
            const auto start = std::chrono::steady_clock::now();
            check(MPI_Send(buffer.data(), bytes, MPI_BYTE, k, echo_tag, comm));
            check(MPI_Recv(buffer.data(), large, MPI_BYTE, k, echo_tag, comm, MPI_STATUS_IGNORE));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            double& kept = best[trip < trips ? 0 : 1];
            kept = std::min(kept, took.count() / 2);
        }
        spread.message_seconds = std::max(spread.message_seconds, best[0]);
        // The one-byte time is subtracted to leave the cost of the bytes alone: 2 us and 34 us one
        // way give 32 us / 65536, about 0.5 ns a byte. Noise can make the large message look
        // faster, hence the floor of 0. The slowest link sets each figure.
        spread.byte_seconds =
            std::max(spread.byte_seconds, std::max(0.0, best[1] - best[0]) / large);
    }
    return capacity;
}

RankZeroJob::RankZeroJob(MPI_Comm comm, JobCapacity capacity)
    : comm_(comm), capacity_(std::move(capacity)) {}

// True only if every other rank acknowledged the stop in time. A rank busy with a share looks only
// for cancels, so it sees the stop after it has answered that share.
bool RankZeroJob::stop_ranks() {
    const auto ranks = static_cast<int>(capacity_.threads.size());
    for (int k = 1; k < ranks; ++k) {
        if (MPI_Send(nullptr, 0, MPI_BYTE, k, stop_tag, comm_) != MPI_SUCCESS) broken_ = true;
    }
    if (broken_) return false;
    // Answers still on their way (of batches another rank answered first)
    // are dropped while the acknowledgements come in.
    std::vector<bool> stopped(static_cast<std::size_t>(ranks), false);
    int left = ranks - 1;
    // One deadline for all ranks together, not one for each.
    const auto deadline = std::chrono::steady_clock::now() + cut_offs::stop_patience;
    Pause pause;
    try {
        while (left > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::optional<MPI_Status> status = waiting(comm_, MPI_ANY_SOURCE, MPI_ANY_TAG);
            if (!status) {
                pause.wait();
                continue;
            }
            pause.heard();
            discard(comm_, *status);
            const auto source = static_cast<std::size_t>(status->MPI_SOURCE);
            // Each rank is counted once, so a repeated acknowledgement cannot bring `left` to zero
            // early.
            if (status->MPI_TAG == stopped_tag && source < stopped.size() && !stopped[source]) {
                stopped[source] = true;
                --left;
            }
        }
    } catch (const MpiError&) {
        broken_ = true;
        return false;
    }
    return left == 0;
}

// Returns 0 after a stop and 1 when an MPI call fails.
int serve_rank_zero(MPI_Comm comm) {
    std::int64_t cancelled = 0;  // the latest count rank 0 has cancelled
    try {
        Pause pause;
        for (;;) {
            const std::optional<MPI_Status> status = waiting(comm, 0, MPI_ANY_TAG);
            if (!status) {
                pause.wait();
                continue;
            }
            pause.heard();
            if (status->MPI_TAG == stop_tag) {
                discard(comm, *status);
                check(MPI_Send(nullptr, 0, MPI_BYTE, 0, stopped_tag, comm));
                return 0;
            }
            if (status->MPI_TAG == cancel_tag) {  // a count this rank had finished its shares of
                std::int64_t which = 0;
                check(MPI_Recv(&which, 1, MPI_INT64_T, 0, cancel_tag, comm, MPI_STATUS_IGNORE));
                cancelled = std::max(cancelled, which);
                continue;
            }
            if (status->MPI_TAG != share_tag) {
                discard(comm, *status);
                continue;
            }
            std::vector<std::int64_t> words(
                static_cast<std::size_t>(elements(*status, MPI_INT64_T)));
            check(MPI_Recv(words.data(), static_cast<int>(words.size()), MPI_INT64_T, 0, share_tag,
                           comm, MPI_STATUS_IGNORE));
            std::pair<std::vector<std::uint32_t>, std::optional<Failure>> result{{}, other};
            try {
                result = count_share(comm, words, cancelled);
            } catch (const MpiError&) {
                // An MPI failure cannot be reported through the same communicator, so it ends the
                // service; other exceptions become an answer and the rank serves on.
                throw;
            } catch (...) {
                result = {{}, failure_of(std::current_exception())};
            }
            // Each share gets exactly one answer, in order of arrival. Rank 0 matches an answer to
            // the oldest batch it has listed for this rank, so a skipped or extra answer would
            // credit residues to the wrong batch.
            if (result.second) {
                const int code = *result.second;
                check(MPI_Send(&code, 1, MPI_INT, 0, failed_tag, comm));
            } else {
                check(MPI_Send(result.first.data(), static_cast<int>(result.first.size()),
                               MPI_UINT32_T, 0, residues_tag, comm));
            }
        }
    } catch (const MpiError&) {
        return 1;
    }
}

}  // namespace brickpaths::mpi
