// How far a long count has got, and whether its caller still wants it: one
// value handed down to the count, so several threads of one count can report
// through it.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace brickpaths {

// Counts planned at less than this are not given a progress line's timer
// (its first drawing comes at a second or two): its thread's stack is then
// memory they do not need.
inline constexpr double progress_timer_from_seconds = 0.25;

class Progress {
public:
    using Listener = std::function<void(double)>;

    // Nobody listens and nobody cancels.
    Progress() = default;
    // `expecting`, if any, hears the seconds a count is expected to take
    // before it starts; `listener` how far it has got.
    explicit Progress(Listener listener, Listener expecting = nullptr)
        : listener_(std::move(listener)), expecting_(std::move(expecting)) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Tells the listener, if any, that `fraction` (0 to 1) of the count is
    // done, and the stepping listener, if any, that the next report will say
    // `until` (a count whose steps are few and long says so, and the line
    // moves on by the clock between them). Calls from several threads reach
    // the listeners one at a time.
    void report(double fraction, double until = -1) const {
        if (!listener_) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stepping_) stepping_(std::max(fraction, until));
        listener_(fraction);
    }

    // Whoever hears report()'s `until`; set once, before the count starts.
    void listen_for_steps(Listener stepping) { stepping_ = std::move(stepping); }

    // Tells whoever listens for it that the count takes up where an earlier
    // run left off, `fraction` of it done then: called once, before its
    // first report (which counts the whole, that fraction included).
    void resume_from(double fraction) const {
        if (resuming_) resuming_(fraction);
    }
    void listen_for_resume(Listener resuming) { resuming_ = std::move(resuming); }

    // Tells whoever is expecting, if anyone, that a count estimated at
    // `seconds` starts now. Called once a count, on the caller's thread.
    // Status: through the progress line's tests (ProgressLine.*).
    void expect(double seconds) const {
        if (expecting_) expecting_(seconds);
    }

    // Asks the count to stop early; a count that sees cancelled() returns
    // as soon as it can, with no meaningful result.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    Listener listener_;
    Listener expecting_;
    Listener stepping_;
    Listener resuming_;
    mutable std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace brickpaths
