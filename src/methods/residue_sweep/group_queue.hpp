// The groups of primes one residue count shares among its threads, taken in
// turn from a shared counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "methods/residue_sweep/residue_lanes.hpp"

namespace brickpaths::detail {

// The first groups are known before any thread starts; the rest, if any, are
// added once by settle(), which wakes the threads that wait for them. Every
// member may be called from any thread, settle() from one.
// Time: O(1) a call, but settle() O(groups). Memory: a residue per group.
// Status: under ThreadSanitizer through the residue sweep's tests
//         (ResidueSweep.SameCountWithAnyNumberOfThreads).
class GroupQueue {
public:
    GroupQueue(std::vector<LaneCell> early, bool settled)
        : early_primes_(std::move(early)),
          early_residues_(early_primes_.size()),
          total_(early_primes_.size()),
          settled_(settled) {}

    // Adds the later groups (none when the early ones suffice) and wakes the
    // waiting threads. Called once, by one thread, when not settled at first.
    void settle(std::vector<LaneCell> later) {
        later_ = std::make_unique<Later>(Later{std::move(later), {}});
        later_->residues.resize(later_->primes.size());
        total_.store(early_primes_.size() + later_->primes.size(), std::memory_order_relaxed);
        published_.store(later_.get(), std::memory_order_release);
        settled_.store(true, std::memory_order_release);
        settled_.notify_all();
    }

    // Settles with no later groups, allocating nothing, so that it cannot
    // fail on the way out of a count that did: the waiting threads wake to
    // find nothing left.
    void abandon() noexcept {
        settled_.store(true, std::memory_order_release);
        settled_.notify_all();
    }

    // The next group to count, or none left. A thread past the early groups
    // sleeps until the queue is settled.
    std::optional<std::size_t> take() {
        const std::size_t g = next_.fetch_add(1, std::memory_order_relaxed);
        if (g >= early()) {
            settled_.wait(false, std::memory_order_acquire);
            if (g >= total()) return std::nullopt;
        }
        return g;
    }

    bool settled() const { return settled_.load(std::memory_order_acquire); }
    // All the groups, once settled.
    std::size_t total() const { return total_.load(std::memory_order_relaxed); }
    std::size_t early() const { return early_primes_.size(); }
    // The later groups are reached through an atomic pointer, so that no
    // thread reads anything settle() writes before it is published.
    const LaneCell& primes(std::size_t g) const {
        if (g < early()) return early_primes_[g];
        return published_.load(std::memory_order_acquire)->primes[g - early()];
    }
    LaneCell& residues(std::size_t g) {
        if (g < early()) return early_residues_[g];
        return published_.load(std::memory_order_acquire)->residues[g - early()];
    }

private:
    struct Later {
        std::vector<LaneCell> primes, residues;
    };
    const std::vector<LaneCell> early_primes_;
    std::vector<LaneCell> early_residues_;
    std::unique_ptr<Later> later_;
    std::atomic<Later*> published_{nullptr};
    std::atomic<std::size_t> total_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> settled_;
};

}  // namespace brickpaths::detail
