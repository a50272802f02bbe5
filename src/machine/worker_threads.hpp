// The one way the program starts threads: helpers started with a set stack
// size, each given its memory before it starts, and one failure that stops
// them all; a task of its own beside this thread (a timer, a share counted
// while this thread talks to other processes) is one such helper.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace brickpaths {

// Every helper thread's stack. Set, not inherited from RLIMIT_STACK (8 MiB by
// default, 64 KiB or unlimited where a user chose), so that a count's threads
// take the address space the planner counted for them. GMP takes at most a
// few tens of KiB of stack a call; the counts' own frames are small.
inline constexpr std::size_t thread_stack_bytes = std::size_t{1} << 20;

namespace detail {

// A thread of thread_stack_bytes running `work`, joined by the destructor.
class StartedThread {
public:
    // Throws std::system_error when the system will not start one (no room
    // for its stack, a thread limit) and std::bad_alloc for its own state.
    explicit StartedThread(std::function<void()> work);
    ~StartedThread();
    StartedThread(const StartedThread&) = delete;
    StartedThread& operator=(const StartedThread&) = delete;

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
};

}  // namespace detail

// Runs work(state) on this thread and on up to threads - 1 helpers, each
// with a state of its own from make_state(), until every work returns. The
// work takes its share from something shared (a counter, a queue) and
// returns when nothing is left or stopping() holds.
//
// - A helper whose state cannot be made (std::bad_alloc) or that the system
//   will not start is not started, and no more are tried: the threads
//   already going take its share. This thread's own state is made last and
//   its failure is a failure of the whole only when no helper runs.
// - The first exception of any work sets stopping(); the others are joined
//   and that exception is rethrown from run().
//
// Use: Workers<S> w(threads, make, work); w.start(k) for k helpers in all,
// any number of times (say some before a slow step on this thread, more
// after it), then w.run().
// @param threads  the most threads in all, this one included; 0 counts as 1.
// Time: that of the work, plus about 50 us a helper. Memory: the states and
//       thread_stack_bytes a helper.
// Status: WorkerThreads.* (shares, a failing state, a failing work, a
//         refused thread under a lowered address-space limit);
//         under ThreadSanitizer with the threaded counts.
template <class State>
class Workers {
public:
    Workers(unsigned threads, std::function<State()> make_state, std::function<void(State&)> work)
        : most_(threads == 0 ? 1 : threads),
          make_state_(std::move(make_state)),
          work_(std::move(work)) {
        helpers_.reserve(most_ - 1);  // so that starting one never fails for the vector's sake
    }
    ~Workers() { stop_and_join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts helpers until `helpers` of them run, within the most; returns
    // how many run.
    std::size_t start(std::size_t helpers) {
        while (may_start_ && helpers_.size() < helpers && helpers_.size() + 1 < most_) {
            try {
                auto state = std::make_shared<State>(make_state_());
                helpers_.push_back(
                    std::make_unique<detail::StartedThread>([this, state] { guarded(*state); }));
            } catch (const std::bad_alloc&) {
                may_start_ = false;
            } catch (const std::system_error&) {
                may_start_ = false;
            }
        }
        return helpers_.size();
    }

    // Does this thread's share, joins the helpers started and rethrows the
    // first failure.
    void run() {
        try {
            State state = make_state_();
            guarded(state);
        } catch (const std::bad_alloc&) {
            if (helpers_.empty()) throw;
        }
        helpers_.clear();  // each joins when its work is done
        if (failure_) std::rethrow_exception(failure_);
    }

    // Stops every helper and joins them, without rethrowing: for a caller
    // whose own step failed while helpers ran.
    void stop_and_join() noexcept {
        stopping_.store(true, std::memory_order_relaxed);
        helpers_.clear();
    }

    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

private:
    void guarded(State& state) {
        try {
            work_(state);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            stopping_.store(true, std::memory_order_relaxed);
        }
    }

    const std::size_t most_;
    std::function<State()> make_state_;
    std::function<void(State&)> work_;
    std::vector<std::unique_ptr<detail::StartedThread>> helpers_;
    bool may_start_ = true;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// For work that needs no state of its own.
struct NoState {};

// One task on a helper of Workers while this thread does something else:
// started by the constructor under Workers' rules, so a helper the system
// will not start (or whose state cannot be had) leaves started() false and
// the task not run, for the caller to do without or to run itself.
// join() waits for the task and rethrows its exception; the destructor
// waits without rethrowing.
// Time: that of the task, plus about 50 us. Memory: thread_stack_bytes.
// Status: WorkerThreads.BackgroundTaskRunsBesideThisThread (beside this
//         thread, its exception at join), .RefusedThreadLeavesItsShareToThisOne
//         (not started nor run under a lowered address-space limit); in use,
//         ProgressLine.RedrawnOnATimerAndWipedBySignals and
//         Mpi.WritesWhatThePlainProgramWritesOnOneToFourRanks.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> task)
        : task_(std::move(task)),
          owner_(std::this_thread::get_id()),
          workers_(
              2, [] { return NoState{}; },
              [this](NoState&) {
                  if (std::this_thread::get_id() != owner_) task_();
              }) {
        started_ = workers_.start(1) == 1;
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    bool started() const { return started_; }
    void join() { workers_.run(); }

private:
    std::function<void()> task_;
    std::thread::id owner_;
    Workers<NoState> workers_;
    bool started_ = false;
};

}  // namespace brickpaths
