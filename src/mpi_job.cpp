#include "mpi_job.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "memory_budget.hpp"
#include "thread_count.hpp"
#include "worker_threads.hpp"

namespace brickpaths::mpi {

namespace {

// Rank 0 to the others: a share to count (its first and end group, then the
// task), a count to stop, the end of the run. The others to rank 0: a
// share's residues, or why there are none.
enum Tag : int { share_tag = 1, cancel_tag, stop_tag, residues_tag, failed_tag, echo_tag };

// Why a rank sends no residues.
enum Failure : int { out_of_memory = 1, cancelled, bad_task, other };

// The pause between two looks at the messages: 100 us after a message,
// doubling while none comes up to 10 ms, so that a rank waiting long takes
// next to no CPU and a reply is seen at once when replies come fast. Both
// are short beside any count worth spreading.
class Pause {
public:
    void heard() { wait_ = shortest; }
    void wait() {
        std::this_thread::sleep_for(wait_);
        wait_ = std::min(wait_ * 2, longest);
    }

private:
    static constexpr std::chrono::microseconds shortest{100};
    static constexpr std::chrono::microseconds longest{10000};
    std::chrono::microseconds wait_ = shortest;
};

class MpiError : public std::exception {
public:
    explicit MpiError(int code) {
        char text[MPI_MAX_ERROR_STRING];
        int length = 0;
        MPI_Error_string(code, text, &length);
        what_ = std::string(text, static_cast<std::size_t>(std::max(length, 0)));
    }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

void check(int code) {
    if (code != MPI_SUCCESS) throw MpiError(code);
}

// A message waiting from `source` (MPI_ANY_SOURCE for any) with `tag`
// (MPI_ANY_TAG for any), if one has come.
std::optional<MPI_Status> waiting(MPI_Comm comm, int source, int tag) {
    int flag = 0;
    MPI_Status status;
    check(MPI_Iprobe(source, tag, comm, &flag, &status));
    if (!flag) return std::nullopt;
    return status;
}

int elements(const MPI_Status& status, MPI_Datatype type) {
    int count = 0;
    check(MPI_Get_count(&status, type, &count));
    return count;
}

void receive_empty(MPI_Comm comm, const MPI_Status& status) {
    check(
        MPI_Recv(nullptr, 0, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, comm, MPI_STATUS_IGNORE));
}

// Groups [first, end) of `count` counted on a thread of its own (which
// shares them among this process's threads), so that the calling thread
// stays free to watch the other ranks; counted on the calling thread when
// no thread can be started, with cancels seen only once it is done.
class LocalShare {
public:
    LocalShare(const ResidueCount& count, std::size_t first, std::size_t end,
               std::span<std::uint32_t> residues)
        : progress_(
              [this](double fraction) { fraction_.store(fraction, std::memory_order_relaxed); }),
          counting_(std::make_unique<BackgroundTask>(
              [this, &count, first, end, residues] { count_share(count, first, end, residues); })) {
        if (!counting_->started()) {
            counting_.reset();
            count_share(count, first, end, residues);
        }
    }
    LocalShare(const LocalShare&) = delete;
    LocalShare& operator=(const LocalShare&) = delete;
    ~LocalShare() { stop(); }

    bool done() const { return done_.load(std::memory_order_acquire); }
    double fraction() const { return fraction_.load(std::memory_order_relaxed); }
    void cancel() { progress_.cancel(); }
    bool cancelled() const { return progress_.cancelled(); }
    // Cancels and waits for the threads.
    void stop() {
        progress_.cancel();
        counting_.reset();  // joins it
    }
    // Once done: the exception the count threw, if any.
    std::exception_ptr failure() const { return failure_; }

private:
    void count_share(const ResidueCount& count, std::size_t first, std::size_t end,
                     std::span<std::uint32_t> residues) {
        try {
            count_groups_on_threads(count, first, end, residues, available_threads(), progress_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        done_.store(true, std::memory_order_release);
    }

    std::atomic<double> fraction_{0};
    std::atomic<bool> done_{false};
    std::exception_ptr failure_;
    Progress progress_;
    std::unique_ptr<BackgroundTask> counting_;
};

// A thread that cannot be started (no room for its stack) is memory that
// cannot be had, as a failed allocation is.
Failure failure_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (const std::system_error&) {
        return out_of_memory;
    } catch (...) {
        return other;
    }
}

// A share's words: the count's serial number, its first and end group,
// then the task.
constexpr std::size_t share_header = 3;

// One share for this rank: its residues, or why there are none. A cancel
// for this count stops it; `cancelled` is the latest count cancelled.
std::pair<std::vector<std::uint32_t>, std::optional<Failure>> count_share(
    MPI_Comm comm, std::span<const std::int64_t> words, std::int64_t& cancelled) {
    if (words.size() <= share_header || words[1] < 0 || words[2] < words[1]) return {{}, bad_task};
    const std::int64_t serial = words[0];
    if (serial <= cancelled) return {{}, Failure::cancelled};
    const std::unique_ptr<ResidueCount> count = residue_count_of_task(words.subspan(share_header));
    const auto first = static_cast<std::size_t>(words[1]);
    const auto end = static_cast<std::size_t>(words[2]);
    if (!count || end > count->groups()) return {{}, bad_task};
    std::vector<std::uint32_t> residues((end - first) * count->residues_per_group());
    LocalShare share(*count, first, end, residues);
    Pause pause;
    while (!share.done()) {
        if (waiting(comm, 0, cancel_tag)) {
            std::int64_t which = 0;
            check(MPI_Recv(&which, 1, MPI_INT64_T, 0, cancel_tag, comm, MPI_STATUS_IGNORE));
            cancelled = std::max(cancelled, which);
            if (which == serial) share.cancel();
        }
        pause.wait();
    }
    const bool stopped = share.cancelled();
    share.stop();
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
    std::vector<unsigned long long> all(rank == 0 ? 2 * static_cast<std::size_t>(size) : 0);
    check(
        MPI_Gather(own, 2, MPI_UNSIGNED_LONG_LONG, all.data(), 2, MPI_UNSIGNED_LONG_LONG, 0, comm));

    // Each link timed by the best of a few round trips, of a byte and of
    // 64 KiB: the latency and the time a byte takes.
    constexpr int trips = 3;
    constexpr int large = 1 << 16;
    std::vector<char> buffer(large);
    JobCapacity capacity;
    if (rank != 0) {
        for (int trip = 0; trip < 2 * trips; ++trip) {
            MPI_Status status;
            check(MPI_Recv(buffer.data(), large, MPI_BYTE, 0, echo_tag, comm, &status));
            check(MPI_Send(buffer.data(), elements(status, MPI_BYTE), MPI_BYTE, 0, echo_tag, comm));
        }
        return capacity;
    }
    Spread& spread = capacity.spread;
    spread.processes = static_cast<unsigned>(size);
    spread.least_bytes = static_cast<double>(all[1]);
    for (std::size_t k = 0; k < static_cast<std::size_t>(size); ++k) {
        const auto threads = static_cast<unsigned>(std::max<unsigned long long>(all[2 * k], 1));
        capacity.threads.push_back(threads);
        spread.threads += threads;
        spread.most_threads = std::max(spread.most_threads, threads);
        spread.least_bytes = std::min(spread.least_bytes, static_cast<double>(all[2 * k + 1]));
    }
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
        spread.byte_seconds =
            std::max(spread.byte_seconds, std::max(0.0, best[1] - best[0]) / large);
    }
    return capacity;
}

RankZeroJob::RankZeroJob(MPI_Comm comm, JobCapacity capacity)
    : comm_(comm), capacity_(std::move(capacity)) {}

void RankZeroJob::stop_ranks() {
    for (int k = 1; k < static_cast<int>(capacity_.threads.size()); ++k) {
        if (MPI_Send(nullptr, 0, MPI_BYTE, k, stop_tag, comm_) != MPI_SUCCESS) broken_ = true;
    }
}

namespace {

// A share sent and not yet answered: its groups and where their residues go.
struct Outstanding {
    GroupRange range;
    std::span<std::uint32_t> residues;
};

}  // namespace

mpz_class RankZeroJob::count(const SpreadCount& spread_count, const Progress& progress) {
    const std::size_t ranks = capacity_.threads.size();
    const std::int64_t serial = ++serial_;
    std::vector<std::deque<Outstanding>> outstanding(ranks);
    std::optional<Failure> failure;
    std::string why;
    bool cancel_sent = false;
    // This rank's shares: the early one, then the later one once that is done.
    std::optional<LocalShare> local[2];
    std::size_t local_sizes[2] = {0, 0};
    std::optional<GroupRange> local_later;
    std::size_t received = 0;  // groups whose residues have come from the others

    const auto cancel_all = [&] {
        for (std::optional<LocalShare>& share : local) {
            if (share) share->cancel();
        }
        if (cancel_sent) return;
        cancel_sent = true;
        for (std::size_t k = 1; k < ranks; ++k) {
            check(MPI_Send(&serial, 1, MPI_INT64_T, static_cast<int>(k), cancel_tag, comm_));
        }
    };
    const auto fail = [&](Failure kind, std::string reason) {
        if (failure) return;
        failure = kind;
        why = std::move(reason);
        cancel_all();
    };
    // Sends each rank but this one its share of groups [offset, offset +
    // groups) of `count`, whose residues go to `into` (from group offset on),
    // and returns this rank's share.
    const auto share_out = [&](const ResidueCount& count, std::size_t offset, std::size_t groups,
                               std::span<std::uint32_t> into) {
        const std::size_t per_group = count.residues_per_group();
        const std::vector<GroupRange> shares = group_shares(groups, capacity_.threads);
        std::vector<std::int64_t> words = spread_count.task_of(count);
        words.insert(words.begin(), {serial, 0, 0});
        for (std::size_t k = 1; k < ranks; ++k) {
            const GroupRange range{offset + shares[k].begin, offset + shares[k].end};
            if (range.begin == range.end) continue;
            words[1] = static_cast<std::int64_t>(range.begin);
            words[2] = static_cast<std::int64_t>(range.end);
            check(MPI_Send(words.data(), static_cast<int>(words.size()), MPI_INT64_T,
                           static_cast<int>(k), share_tag, comm_));
            outstanding[k].push_back({range, into.subspan(shares[k].begin * per_group,
                                                          (range.end - range.begin) * per_group)});
        }
        return GroupRange{offset + shares[0].begin, offset + shares[0].end};
    };
    const auto start_local = [&](int which, const ResidueCount& count, GroupRange range,
                                 std::span<std::uint32_t> into) {
        local_sizes[which] = range.end - range.begin;
        if (range.begin == range.end) return;
        try {
            local[which].emplace(count, range.begin, range.end, into);
        } catch (const std::exception&) {
            fail(failure_of(std::current_exception()), "rank 0 could not start its share");
        }
    };

    try {
        // The first groups go out while this thread finds the bound; the
        // rest once it is found. Whatever fails after the first share is
        // sent fails the count only once every share sent is answered.
        const std::size_t early = spread_count.early_groups;
        std::unique_ptr<ResidueCount> first;
        std::vector<std::uint32_t> early_residues;
        std::unique_ptr<ResidueCount> count;
        std::vector<std::uint32_t> residues;
        std::size_t groups = early;
        try {
            if (early > 0) {
                first = spread_count.first_groups(early);
                early_residues.resize(early * first->residues_per_group());
                const GroupRange mine = share_out(*first, 0, early, early_residues);
                const std::size_t per_group = first->residues_per_group();
                start_local(0, *first, mine,
                            std::span(early_residues).subspan(mine.begin * per_group));
            }
            count = spread_count.bounded(early);
            residues.resize(count->groups() * count->residues_per_group());
            if (!failure) {
                groups = count->groups();
                const std::size_t per_group = count->residues_per_group();
                const std::span<std::uint32_t> later =
                    std::span(residues).subspan(early * per_group);
                const GroupRange mine = share_out(*count, early, groups - early, later);
                if (!local[0]) {
                    start_local(1, *count, mine, later.subspan((mine.begin - early) * per_group));
                } else {
                    local_later = mine;
                }
            }
        } catch (const MpiError&) {
            throw;
        } catch (const std::bad_alloc&) {
            fail(out_of_memory, {});
        } catch (const std::exception& error) {
            fail(other, error.what());
        }

        double reported = -1;
        Pause pause;
        const auto busy = [&] {
            for (const std::optional<LocalShare>& share : local) {
                if (share && !share->done()) return true;
            }
            if (local_later) return true;
            return std::any_of(outstanding.begin(), outstanding.end(),
                               [](const auto& q) { return !q.empty(); });
        };
        while (busy()) {
            bool heard = false;
            if (const std::optional<MPI_Status> status =
                    waiting(comm_, MPI_ANY_SOURCE, MPI_ANY_TAG)) {
                heard = true;
                const auto k = static_cast<std::size_t>(status->MPI_SOURCE);
                if (k >= ranks || outstanding[k].empty()) {
                    // Nothing else is ever sent here during a count.
                    std::vector<char> ignored(
                        static_cast<std::size_t>(elements(*status, MPI_BYTE)));
                    check(MPI_Recv(ignored.data(), static_cast<int>(ignored.size()), MPI_BYTE,
                                   status->MPI_SOURCE, status->MPI_TAG, comm_, MPI_STATUS_IGNORE));
                } else {
                    const Outstanding share = outstanding[k].front();
                    outstanding[k].pop_front();
                    if (status->MPI_TAG == residues_tag &&
                        static_cast<std::size_t>(elements(*status, MPI_UINT32_T)) ==
                            share.residues.size()) {
                        check(MPI_Recv(share.residues.data(),
                                       static_cast<int>(share.residues.size()), MPI_UINT32_T,
                                       status->MPI_SOURCE, residues_tag, comm_, MPI_STATUS_IGNORE));
                        received += share.range.end - share.range.begin;
                    } else {
                        int code = other;
                        if (status->MPI_TAG == failed_tag) {
                            check(MPI_Recv(&code, 1, MPI_INT, status->MPI_SOURCE, failed_tag, comm_,
                                           MPI_STATUS_IGNORE));
                        } else {
                            std::vector<char> ignored(
                                static_cast<std::size_t>(elements(*status, MPI_BYTE)));
                            check(MPI_Recv(ignored.data(), static_cast<int>(ignored.size()),
                                           MPI_BYTE, status->MPI_SOURCE, status->MPI_TAG, comm_,
                                           MPI_STATUS_IGNORE));
                        }
                        // A share stopped unasked is a failure like any other.
                        fail(code == out_of_memory ? out_of_memory : other,
                             "rank " + std::to_string(k) + " could not count its share");
                    }
                }
            }
            for (std::optional<LocalShare>& share : local) {
                if (share && share->done() && share->failure()) {
                    fail(failure_of(share->failure()), "rank 0 could not count its share");
                }
            }
            if (local_later && local[0]->done()) {
                if (!failure) {
                    const std::size_t per_group = count->residues_per_group();
                    start_local(1, *count, *local_later,
                                std::span(residues).subspan(
                                    local_later->begin * per_group,
                                    (local_later->end - local_later->begin) * per_group));
                }
                local_later.reset();
            }
            if (progress.cancelled()) fail(cancelled, {});
            if (count && !failure) {
                double done = static_cast<double>(received);
                for (int which = 0; which < 2; ++which) {
                    if (local[which])
                        done += local[which]->fraction() * static_cast<double>(local_sizes[which]);
                }
                done /= static_cast<double>(groups);
                if (done > reported) {
                    progress.report(done);
                    reported = done;
                }
            }
            if (heard) {
                pause.heard();
            } else {
                pause.wait();
            }
        }
        for (std::optional<LocalShare>& share : local) {
            if (share) share->stop();
        }
        if (failure == out_of_memory) throw std::bad_alloc();
        if (failure == cancelled) return 0;
        if (failure) throw CountFailed(why);
        std::copy(early_residues.begin(), early_residues.end(), residues.begin());
        return count->combine(residues);
    } catch (const MpiError& error) {
        broken_ = true;
        for (std::optional<LocalShare>& share : local) {
            if (share) share->stop();
        }
        throw CountFailed(std::string("an MPI call failed: ") + error.what());
    }
}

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
                receive_empty(comm, *status);
                return 0;
            }
            if (status->MPI_TAG == cancel_tag) {  // a count this rank had finished its shares of
                std::int64_t which = 0;
                check(MPI_Recv(&which, 1, MPI_INT64_T, 0, cancel_tag, comm, MPI_STATUS_IGNORE));
                cancelled = std::max(cancelled, which);
                continue;
            }
            if (status->MPI_TAG != share_tag) {
                std::vector<char> ignored(static_cast<std::size_t>(elements(*status, MPI_BYTE)));
                check(MPI_Recv(ignored.data(), static_cast<int>(ignored.size()), MPI_BYTE, 0,
                               status->MPI_TAG, comm, MPI_STATUS_IGNORE));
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
                throw;
            } catch (...) {
                result = {{}, failure_of(std::current_exception())};
            }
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
