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

#include "cut_offs.hpp"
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
    static constexpr std::chrono::microseconds shortest{100};
    static constexpr std::chrono::microseconds longest{10000};

    void heard() { wait_ = shortest; }
    // `most`: the longest pause for one whose own threads may end a batch at
    // any moment (each pause is their idle time before the next).
    void wait(std::chrono::microseconds most = longest) {
        wait_ = std::min(wait_, most);
        std::this_thread::sleep_for(wait_);
        wait_ = std::min(wait_ * 2, most);
    }

private:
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
        pause.wait(std::chrono::microseconds{1000});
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

using Clock = std::chrono::steady_clock;

using cut_offs::batch_shares;
using cut_offs::batches_held;
using cut_offs::min_patience;
using cut_offs::patience_factor;

}  // namespace

// One count's groups handed out as the ranks answer. A batch belongs to the
// early groups' count (phase 0, while rank 0 finds the bound) or the whole
// count's (phase 1).
class RankZeroJob::HandOut {
public:
    HandOut(RankZeroJob& job, const SpreadCount& spread_count, std::int64_t serial)
        : job_(job), spread_count_(spread_count), serial_(serial) {}

    // Adds groups [begin, end) of `count` to be handed out; their residues go
    // to `into` from group `begin` on.
    void add(int phase, const ResidueCount& count, GroupRange range,
             std::span<std::uint32_t> into) {
        phases_[phase] = {&count, spread_count_.task_of(count), into, range.begin};
        if (range.begin < range.end) pending_.push_back({phase, range});
        total_ += range.end - range.begin;
    }

    // Hands each rank what it can hold.
    void fill() {
        if (!local_ && !failure_) start_local();
        for (std::size_t k = 1; k < job_.handed_.size(); ++k) refill(k);
    }

    // Until every group is in, or (after a failure or cancel) every rank
    // that still answers has answered.
    void run(const Progress& progress) {
        double reported = -1;
        Pause pause;
        while (busy()) {
            const bool heard = hear();
            check_local();
            if (!failure_) hand_late_batches();
            if (progress.cancelled()) fail(cancelled, {});
            if (!failure_ && total_ > 0) {
                double done = static_cast<double>(done_groups_);
                if (local_) {
                    done += local_->share.fraction() *
                            static_cast<double>(size(batches_[local_->batch]));
                }
                done /= static_cast<double>(total_);
                if (done > reported) {
                    progress.report(std::min(done, 1.0));
                    reported = done;
                }
            }
            if (heard) {
                pause.heard();
            } else {
                pause.wait(local_ ? std::chrono::microseconds{1000} : Pause::longest);
            }
        }
        if (local_) local_->share.stop();
    }

    void fail(Failure kind, std::string reason) {
        if (failure_) return;
        failure_ = kind;
        why_ = std::move(reason);
        if (local_) local_->share.cancel();
        for (std::size_t k = 1; k < job_.handed_.size(); ++k) {
            check(MPI_Send(&serial_, 1, MPI_INT64_T, static_cast<int>(k), cancel_tag, job_.comm_));
        }
    }

    std::optional<Failure> failure() const { return failure_; }
    const std::string& why() const { return why_; }

private:
    struct Phase {
        const ResidueCount* count = nullptr;
        std::vector<std::int64_t> task;
        std::span<std::uint32_t> into;
        std::size_t first = 0;  // the group into[0] holds
    };
    struct Batch {
        int phase;
        GroupRange range;
        bool done = false;
        Clock::time_point sent{};
        std::size_t holders = 0;  // ranks (this one included) counting it now
    };
    struct Local {
        Local(std::size_t id, const ResidueCount& count, GroupRange range,
              std::span<std::uint32_t> residues)
            : batch(id), share(count, range.begin, range.end, residues) {}
        std::size_t batch;
        LocalShare share;
    };

    static std::size_t size(const Batch& b) { return b.range.end - b.range.begin; }

    std::span<std::uint32_t> residues_of(const Batch& b) {
        const Phase& phase = phases_[b.phase];
        const std::size_t per_group = phase.count->residues_per_group();
        return phase.into.subspan((b.range.begin - phase.first) * per_group, size(b) * per_group);
    }

    // A new batch from the front of what is left for a rank of `threads`:
    // for each of its threads a quarter of what each of the job's threads
    // would have left (so batches shrink as the count goes on: the first
    // ones long enough to pay for a rank's setting up, the last short
    // enough that the ranks end together), at least a group.
    std::optional<std::size_t> take(unsigned threads) {
        if (pending_.empty() || failure_) return std::nullopt;
        std::size_t left = 0;
        for (const Piece& piece : pending_) left += piece.range.end - piece.range.begin;
        const std::size_t job_threads = std::max(1u, job_.capacity_.spread.threads);
        const std::size_t per_thread = std::max<std::size_t>(
            1, (left + batch_shares * job_threads - 1) / (batch_shares * job_threads));
        const std::size_t groups = std::min<std::size_t>(left, per_thread * threads);
        Piece& piece = pending_.front();
        const std::size_t end =
            std::min(piece.range.end, piece.range.begin + std::max<std::size_t>(groups, 1));
        batches_.push_back({piece.phase, {piece.range.begin, end}});
        piece.range.begin = end;
        if (piece.range.begin == piece.range.end) pending_.pop_front();
        return batches_.size() - 1;
    }

    void send(std::size_t k, std::size_t id) {
        Batch& b = batches_[id];
        std::vector<std::int64_t> words = phases_[b.phase].task;
        words.insert(words.begin(), {serial_, static_cast<std::int64_t>(b.range.begin),
                                     static_cast<std::int64_t>(b.range.end)});
        check(MPI_Send(words.data(), static_cast<int>(words.size()), MPI_INT64_T,
                       static_cast<int>(k), share_tag, job_.comm_));
        b.sent = Clock::now();
        ++b.holders;
        job_.handed_[k].push_back({serial_, id});
    }

    // A rank takes new batches only once it has answered every batch of
    // earlier counts (a rank that stalled may still be counting one).
    bool caught_up(std::size_t k) const {
        return std::all_of(job_.handed_[k].begin(), job_.handed_[k].end(),
                           [this](const Handed& h) { return h.serial == serial_; });
    }

    void refill(std::size_t k) {
        if (!caught_up(k)) return;
        while (job_.handed_[k].size() < batches_held) {
            const std::optional<std::size_t> id = take(job_.capacity_.threads[k]);
            if (!id) return;
            send(k, *id);
        }
    }

    void start_local(std::optional<std::size_t> id = std::nullopt) {
        if (!id) id = take(job_.capacity_.threads[0]);
        if (!id) return;
        Batch& b = batches_[*id];
        try {
            local_.emplace(*id, *phases_[b.phase].count, b.range, residues_of(b));
            b.sent = Clock::now();
            ++b.holders;
        } catch (const std::exception&) {
            fail(failure_of(std::current_exception()), "rank 0 could not start its share");
        }
    }

    void check_local() {
        if (!local_ || !local_->share.done()) return;
        const std::size_t id = local_->batch;
        Batch& b = batches_[id];
        --b.holders;
        if (local_->share.failure()) {
            if (!b.done)
                fail(failure_of(local_->share.failure()), "rank 0 could not count its share");
        } else if (!local_->share.cancelled() && !b.done) {
            finish(b, Clock::now());
        }
        local_.reset();
        if (!failure_) start_local();
    }

    void finish(Batch& b, Clock::time_point when) {
        b.done = true;
        done_groups_ += size(b);
        slowest_ = std::max(slowest_, when - b.sent);
    }

    // One message from a rank, if one has come: the answer to the oldest
    // batch it holds.
    bool hear() {
        const std::optional<MPI_Status> status = waiting(job_.comm_, MPI_ANY_SOURCE, MPI_ANY_TAG);
        if (!status) return false;
        const auto k = static_cast<std::size_t>(status->MPI_SOURCE);
        const bool expected = k < job_.handed_.size() && !job_.handed_[k].empty();
        const Handed h = expected ? job_.handed_[k].front() : Handed{};
        if (expected) job_.handed_[k].pop_front();
        Batch* b = expected && h.serial == serial_ ? &batches_[h.batch] : nullptr;
        if (b) --b->holders;
        const bool wanted = b && !b->done && !failure_;
        if (wanted && status->MPI_TAG == residues_tag &&
            static_cast<std::size_t>(elements(*status, MPI_UINT32_T)) == residues_of(*b).size()) {
            check(MPI_Recv(residues_of(*b).data(), static_cast<int>(residues_of(*b).size()),
                           MPI_UINT32_T, status->MPI_SOURCE, residues_tag, job_.comm_,
                           MPI_STATUS_IGNORE));
            finish(*b, Clock::now());
        } else {
            int code = other;
            if (status->MPI_TAG == failed_tag) {
                check(MPI_Recv(&code, 1, MPI_INT, status->MPI_SOURCE, failed_tag, job_.comm_,
                               MPI_STATUS_IGNORE));
            } else {
                std::vector<char> ignored(static_cast<std::size_t>(elements(*status, MPI_BYTE)));
                check(MPI_Recv(ignored.data(), static_cast<int>(ignored.size()), MPI_BYTE,
                               status->MPI_SOURCE, status->MPI_TAG, job_.comm_, MPI_STATUS_IGNORE));
            }
            // A share stopped unasked is a failure like any other; the late
            // answer to a batch another rank has counted is not.
            if (wanted) {
                fail(code == out_of_memory ? out_of_memory : other,
                     "rank " + std::to_string(k) + " could not count its share");
            }
        }
        if (expected && !failure_) refill(k);
        return true;
    }

    // Once nothing is left to hand out, a batch out far longer than any
    // answer so far took goes to a rank with room (this one first).
    void hand_late_batches() {
        if (!pending_.empty() || slowest_ == Clock::duration::zero()) return;
        const Clock::duration patience = std::max<Clock::duration>(
            std::chrono::duration_cast<Clock::duration>(slowest_ * patience_factor), min_patience);
        const Clock::time_point now = Clock::now();
        for (std::size_t id = 0; id < batches_.size(); ++id) {
            Batch& b = batches_[id];
            if (b.done || b.holders != 1 || now - b.sent < patience) continue;
            if (!local_) {
                start_local(id);
                continue;
            }
            for (std::size_t k = 1; k < job_.handed_.size(); ++k) {
                if (job_.handed_[k].size() < batches_held && caught_up(k) &&
                    std::none_of(job_.handed_[k].begin(), job_.handed_[k].end(),
                                 [id](const Handed& h) { return h.batch == id; })) {
                    send(k, id);
                    break;
                }
            }
        }
    }

    bool busy() const {
        if (local_) return true;
        for (const std::deque<Handed>& held : job_.handed_) {
            for (const Handed& h : held) {
                if (h.serial != serial_) continue;
                const Batch& b = batches_[h.batch];
                // After a failure, only what every rank still answers; a
                // batch counted elsewhere needs no answer.
                if (!b.done && !(failure_ && stalled(b))) return true;
            }
        }
        return !failure_ && done_groups_ < total_;
    }

    bool stalled(const Batch& b) const {
        return Clock::now() - b.sent >
               std::max<Clock::duration>(
                   std::chrono::duration_cast<Clock::duration>(slowest_ * patience_factor),
                   min_patience);
    }

    struct Piece {
        int phase;
        GroupRange range;
    };

    RankZeroJob& job_;
    const SpreadCount& spread_count_;
    const std::int64_t serial_;
    Phase phases_[2];
    std::deque<Piece> pending_;
    std::vector<Batch> batches_;
    std::optional<Local> local_;
    std::size_t total_ = 0;
    std::size_t done_groups_ = 0;
    Clock::duration slowest_ = Clock::duration::zero();
    std::optional<Failure> failure_;
    std::string why_;
};

mpz_class RankZeroJob::count(const SpreadCount& spread_count, const Progress& progress) {
    if (handed_.empty()) handed_.resize(capacity_.threads.size());
    HandOut hand_out(*this, spread_count, ++serial_);
    try {
        // The first groups go out while this thread finds the bound; the
        // rest once it is found.
        const std::size_t early = spread_count.early_groups;
        std::unique_ptr<ResidueCount> first;
        std::vector<std::uint32_t> early_residues;
        std::unique_ptr<ResidueCount> count;
        std::vector<std::uint32_t> residues;
        try {
            if (early > 0) {
                first = spread_count.first_groups(early);
                early_residues.resize(early * first->residues_per_group());
                hand_out.add(0, *first, {0, early}, early_residues);
                hand_out.fill();
            }
            count = spread_count.bounded(early);
            residues.resize(count->groups() * count->residues_per_group());
            const std::size_t per_group = count->residues_per_group();
            hand_out.add(1, *count, {early, count->groups()},
                         std::span(residues).subspan(early * per_group));
            hand_out.fill();
        } catch (const MpiError&) {
            throw;
        } catch (const std::bad_alloc&) {
            hand_out.fail(out_of_memory, {});
        } catch (const std::exception& error) {
            hand_out.fail(other, error.what());
        }
        hand_out.run(progress);
        if (hand_out.failure() == out_of_memory) throw std::bad_alloc();
        if (hand_out.failure() == cancelled) return 0;
        if (hand_out.failure()) throw CountFailed(hand_out.why());
        std::copy(early_residues.begin(), early_residues.end(), residues.begin());
        return count->combine(residues);
    } catch (const MpiError& error) {
        broken_ = true;
        throw CountFailed(std::string("an MPI call failed: ") + error.what());
    }
}

bool RankZeroJob::waiting_on_stalled_ranks() const {
    return std::any_of(handed_.begin(), handed_.end(),
                       [](const std::deque<Handed>& held) { return !held.empty(); });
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
