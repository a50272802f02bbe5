// Rank 0's side of a count spread over an MPI job: its groups handed out
// in batches as the ranks answer (RankZeroJob::HandOut), late batches handed
// again, and the residues combined.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/cut_offs.hpp"
#include "mpi/mpi_job.hpp"
#include "mpi/mpi_messages.hpp"

namespace brickpaths::mpi {

using namespace messages;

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

    // The count of a phase, whose groups' residues go to `into` from group
    // `first` on.
    void set_phase(int phase, const ResidueCount& count, std::span<std::uint32_t> into,
                   std::size_t first) {
        phases_[phase] = {&count, spread_count_.task_of(count), into, first};
    }

    // Adds groups [begin, end) of the phase's count to be handed out.
    void add(int phase, GroupRange range) {
        if (range.begin < range.end) pending_.push_back({phase, range});
        total_ += range.end - range.begin;
    }

    // Groups of the whole count saved by an earlier run, not handed out.
    void saved_before(std::size_t groups) { before_ = groups; }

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
                double done = static_cast<double>(before_ + done_groups_);
                if (local_) {
                    done += local_->share.fraction() *
                            static_cast<double>(size(batches_[local_->batch]));
                }
                done /= static_cast<double>(before_ + total_);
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
        // Kept for a later run as they come in: a job that ends when a rank
        // dies is taken up from them.
        if (spread_count_.saved != nullptr) {
            const std::span<const std::uint32_t> residues = residues_of(b);
            const std::size_t per_group = phases_[b.phase].count->residues_per_group();
            for (std::size_t g = b.range.begin; g < b.range.end; ++g) {
                spread_count_.saved->save(
                    g, residues.subspan((g - b.range.begin) * per_group, per_group));
            }
        }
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
                discard(job_.comm_, *status);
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
        for (std::size_t id = 0; id < batches_.size(); ++id) {
            Batch& b = batches_[id];
            if (b.done || b.holders != 1 || !stalled(b)) continue;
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

    // Out patience_factor times as long as the slowest answer of this count
    // so far, and at least min_patience.
    bool stalled(const Batch& b) const {
        return Clock::now() - b.sent >=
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
    std::size_t before_ = 0;
    Clock::duration slowest_ = Clock::duration::zero();
    std::optional<Failure> failure_;
    std::string why_;
};

namespace {

// The groups an earlier run saved, by index: their residues, in `into` from
// group `first` on, and where they lie.
struct SavedBefore {
    std::vector<std::size_t> groups;  // in increasing order
    std::vector<std::uint32_t> residues;
};

SavedBefore saved_before(SavedGroups* saved) {
    SavedBefore before;
    if (saved == nullptr) return before;
    std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> all;
    saved->for_each(std::numeric_limits<std::size_t>::max(),
                    [&](std::size_t g, std::span<const std::uint32_t> residues) {
                        all.emplace_back(
                            g, std::vector<std::uint32_t>(residues.begin(), residues.end()));
                    });
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [g, residues] : all) {
        if (!before.groups.empty() && before.groups.back() == g) continue;
        before.groups.push_back(g);
        before.residues.insert(before.residues.end(), residues.begin(), residues.end());
    }
    return before;
}

// Groups [range) not among those saved, as ranges; how many were saved.
std::size_t add_unsaved(int phase, GroupRange range, const std::vector<std::size_t>& saved,
                        const std::function<void(int, GroupRange)>& add) {
    std::size_t had = 0;
    std::size_t from = range.begin;
    for (auto at = std::lower_bound(saved.begin(), saved.end(), range.begin);
         at != saved.end() && *at < range.end; ++at) {
        add(phase, {from, *at});
        from = *at + 1;
        ++had;
    }
    add(phase, {from, range.end});
    return had;
}

}  // namespace

mpz_class RankZeroJob::count(const SpreadCount& spread_count, const Progress& progress) {
    if (handed_.empty()) handed_.resize(capacity_.threads.size());
    HandOut hand_out(*this, spread_count, ++serial_);
    try {
        const SavedBefore before = saved_before(spread_count.saved);
        const auto add = [&](int phase, GroupRange range) { hand_out.add(phase, range); };
        std::size_t had = 0;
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
                hand_out.set_phase(0, *first, early_residues, 0);
                had += add_unsaved(0, {0, early}, before.groups, add);
                hand_out.fill();
            }
            count = spread_count.bounded(early);
            residues.resize(count->groups() * count->residues_per_group());
            const std::size_t per_group = count->residues_per_group();
            hand_out.set_phase(1, *count, std::span(residues).subspan(early * per_group), early);
            had += add_unsaved(1, {early, count->groups()}, before.groups, add);
            hand_out.saved_before(had);
            if (had > 0) {
                progress.resume_from(static_cast<double>(had) /
                                     static_cast<double>(count->groups()));
            }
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
        const std::size_t per_group = count->residues_per_group();
        for (std::size_t i = 0; i < before.groups.size(); ++i) {
            if (before.groups[i] >= count->groups()) break;
            std::copy_n(
                before.residues.begin() + static_cast<std::ptrdiff_t>(i * per_group), per_group,
                residues.begin() + static_cast<std::ptrdiff_t>(before.groups[i] * per_group));
        }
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

}  // namespace brickpaths::mpi
