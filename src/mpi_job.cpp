#include "mpi_job.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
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

void send_empty(MPI_Comm comm, int rank, int tag) {
    check(MPI_Send(nullptr, 0, MPI_BYTE, rank, tag, comm));
}

void receive_empty(MPI_Comm comm, const MPI_Status& status) {
    check(MPI_Recv(nullptr, 0, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, comm, MPI_STATUS_IGNORE));
}

// Groups [first, end) of `count` counted on a thread of its own (which
// shares them among this process's threads), so that the calling thread
// stays free to watch the other ranks.
class LocalShare {
public:
    LocalShare(const ResidueCount& count, std::size_t first, std::size_t end,
               std::span<std::uint32_t> residues)
        : progress_([this](double fraction) { fraction_.store(fraction, std::memory_order_relaxed); }),
          thread_(std::make_unique<detail::StartedThread>([this, &count, first, end, residues] {
              try {
                  count_groups_on_threads(count, first, end, residues, available_threads(), progress_);
              } catch (...) {
                  failure_ = std::current_exception();
              }
              done_.store(true, std::memory_order_release);
          })) {}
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
        thread_.reset();  // joins it
    }
    // Once done: the exception the count threw, if any.
    std::exception_ptr failure() const { return failure_; }

private:
    std::atomic<double> fraction_{0};
    std::atomic<bool> done_{false};
    std::exception_ptr failure_;
    Progress progress_;
    std::unique_ptr<detail::StartedThread> thread_;
};

Failure failure_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (...) {
        return other;
    }
}

// One share for this rank: its residues, or why there are none.
std::pair<std::vector<std::uint32_t>, std::optional<Failure>> count_share(
    MPI_Comm comm, std::span<const std::int64_t> words) {
    if (words.size() < 3 || words[0] < 0 || words[1] < words[0]) return {{}, bad_task};
    const std::unique_ptr<ResidueCount> count = residue_count_of_task(words.subspan(2));
    const auto first = static_cast<std::size_t>(words[0]);
    const auto end = static_cast<std::size_t>(words[1]);
    if (!count || end > count->groups()) return {{}, bad_task};
    std::vector<std::uint32_t> residues((end - first) * count->residues_per_group());
    LocalShare share(*count, first, end, residues);
    Pause pause;
    while (!share.done()) {
        if (waiting(comm, 0, cancel_tag)) {
            MPI_Status status;
            check(MPI_Recv(nullptr, 0, MPI_BYTE, 0, cancel_tag, comm, &status));
            share.cancel();
        }
        pause.wait();
    }
    const bool cancelled = share.cancelled();
    share.stop();
    if (share.failure()) return {{}, failure_of(share.failure())};
    if (cancelled) return {{}, Failure::cancelled};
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
    check(MPI_Gather(own, 2, MPI_UNSIGNED_LONG_LONG, all.data(), 2, MPI_UNSIGNED_LONG_LONG, 0, comm));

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
        spread.byte_seconds = std::max(spread.byte_seconds, std::max(0.0, best[1] - best[0]) / large);
    }
    return capacity;
}

RankZeroJob::RankZeroJob(MPI_Comm comm, JobCapacity capacity) : comm_(comm), capacity_(std::move(capacity)) {}

void RankZeroJob::stop_ranks() {
    for (int k = 1; k < static_cast<int>(capacity_.threads.size()); ++k) {
        if (MPI_Send(nullptr, 0, MPI_BYTE, k, stop_tag, comm_) != MPI_SUCCESS) broken_ = true;
    }
}

mpz_class RankZeroJob::count(const ResidueCount& count, std::span<const std::int64_t> task,
                             const Progress& progress) {
    const std::size_t groups = count.groups();
    const std::size_t per_group = count.residues_per_group();
    const std::vector<GroupRange> shares = group_shares(groups, capacity_.threads);
    std::vector<std::uint32_t> residues(groups * per_group);
    const auto part = [&](const GroupRange& share) {
        return std::span(residues).subspan(share.begin * per_group, (share.end - share.begin) * per_group);
    };

    std::vector<bool> pending(shares.size(), false);
    std::optional<Failure> failure;
    std::string why;
    std::size_t received = 0;  // groups whose residues have come
    std::optional<LocalShare> local;
    const auto cancel_all = [&] {
        if (local) local->cancel();
        for (std::size_t k = 1; k < shares.size(); ++k) {
            if (pending[k]) send_empty(comm_, static_cast<int>(k), cancel_tag);
        }
    };
    try {
        std::vector<std::int64_t> words(task.begin(), task.end());
        words.insert(words.begin(), {0, 0});
        for (std::size_t k = 1; k < shares.size(); ++k) {
            if (shares[k].begin == shares[k].end) continue;
            words[0] = static_cast<std::int64_t>(shares[k].begin);
            words[1] = static_cast<std::int64_t>(shares[k].end);
            check(MPI_Send(words.data(), static_cast<int>(words.size()), MPI_INT64_T, static_cast<int>(k),
                           share_tag, comm_));
            pending[k] = true;
        }
        try {
            local.emplace(count, shares[0].begin, shares[0].end, part(shares[0]));
        } catch (const std::bad_alloc&) {
            failure = out_of_memory;
            cancel_all();
        } catch (const std::system_error&) {  // no thread for this rank's share
            failure = other;
            why = "rank 0 could not start its share";
            cancel_all();
        }
        double reported = -1;
        Pause pause;
        const auto still_pending = [&] { return std::find(pending.begin(), pending.end(), true) != pending.end(); };
        const auto local_done = [&] { return !local || local->done(); };
        while (still_pending() || !local_done()) {
            bool heard = false;
            if (const std::optional<MPI_Status> status = waiting(comm_, MPI_ANY_SOURCE, MPI_ANY_TAG)) {
                heard = true;
                const auto k = static_cast<std::size_t>(status->MPI_SOURCE);
                if (k >= shares.size() || !pending[k]) {
                    // Nothing else is ever sent here during a count.
                    receive_empty(comm_, *status);
                } else if (status->MPI_TAG == residues_tag &&
                           static_cast<std::size_t>(elements(*status, MPI_UINT32_T)) == part(shares[k]).size()) {
                    check(MPI_Recv(part(shares[k]).data(), static_cast<int>(part(shares[k]).size()), MPI_UINT32_T,
                                   status->MPI_SOURCE, residues_tag, comm_, MPI_STATUS_IGNORE));
                    pending[k] = false;
                    received += shares[k].end - shares[k].begin;
                } else {
                    int code = other;
                    if (status->MPI_TAG == failed_tag) {
                        check(MPI_Recv(&code, 1, MPI_INT, status->MPI_SOURCE, failed_tag, comm_, MPI_STATUS_IGNORE));
                    } else {
                        std::vector<char> ignored(static_cast<std::size_t>(elements(*status, MPI_BYTE)));
                        check(MPI_Recv(ignored.data(), static_cast<int>(ignored.size()), MPI_BYTE,
                                       status->MPI_SOURCE, status->MPI_TAG, comm_, MPI_STATUS_IGNORE));
                    }
                    pending[k] = false;
                    if (!failure) {
                        // A share stopped unasked is a failure like any other.
                        failure = code == out_of_memory ? out_of_memory : other;
                        why = "rank " + std::to_string(k) + " could not count its share";
                        cancel_all();
                    }
                }
            }
            if (local && local->done() && local->failure() && !failure) {
                failure = failure_of(local->failure());
                why = "rank 0 could not count its share";
                cancel_all();
            }
            if (progress.cancelled() && !failure) {
                failure = cancelled;
                cancel_all();
            }
            const double local_fraction = local ? local->fraction() : 0;
            const double done = (local_fraction * static_cast<double>(shares[0].end - shares[0].begin) +
                                 static_cast<double>(received)) / static_cast<double>(groups);
            if (done > reported) {
                progress.report(done);
                reported = done;
            }
            if (heard) {
                pause.heard();
            } else {
                pause.wait();
            }
        }
    } catch (const MpiError& error) {
        broken_ = true;
        if (local) local->stop();
        throw CountFailed(std::string("an MPI call failed: ") + error.what());
    }
    if (local) local->stop();
    if (failure == out_of_memory) throw std::bad_alloc();
    if (failure == cancelled) return 0;
    if (failure) throw CountFailed(why);
    return count.combine(residues);
}

int serve_rank_zero(MPI_Comm comm) {
    try {
        Pause pause;
        for (;;) {
            const std::optional<MPI_Status> status = waiting(comm, 0, MPI_ANY_TAG);
            if (!status) {
                pause.wait();
                continue;
            }
            pause.heard();
            if (status->MPI_TAG != share_tag) {
                receive_empty(comm, *status);  // a cancel that came after the residues
                if (status->MPI_TAG == stop_tag) return 0;
                continue;
            }
            std::vector<std::int64_t> words(static_cast<std::size_t>(elements(*status, MPI_INT64_T)));
            check(MPI_Recv(words.data(), static_cast<int>(words.size()), MPI_INT64_T, 0, share_tag, comm,
                           MPI_STATUS_IGNORE));
            std::pair<std::vector<std::uint32_t>, std::optional<Failure>> result{{}, other};
            try {
                result = count_share(comm, words);
            } catch (const MpiError&) {
                throw;
            } catch (const std::bad_alloc&) {
                result = {{}, out_of_memory};
            } catch (...) {
                result = {{}, other};
            }
            if (result.second) {
                const int code = *result.second;
                check(MPI_Send(&code, 1, MPI_INT, 0, failed_tag, comm));
            } else {
                check(MPI_Send(result.first.data(), static_cast<int>(result.first.size()), MPI_UINT32_T, 0,
                               residues_tag, comm));
            }
        }
    } catch (const MpiError&) {
        return 1;
    }
}

}  // namespace brickpaths::mpi
