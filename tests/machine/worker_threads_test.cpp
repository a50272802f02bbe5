// The one runner of threaded work: every share done once, whatever threads
// could be had, and one failure stopping the rest.
#include "machine/worker_threads.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brickpaths {
namespace {

// Items 0 .. n - 1, each taken once from a shared counter and marked by the
// thread that did it.
struct Items {
    explicit Items(std::size_t n) : done(n) {}
    std::atomic<std::size_t> next{0};
    std::vector<std::atomic<int>> done;
    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < done.size();) done[i].fetch_add(1);
    }
    bool each_once() const {
        for (const auto& d : done) {
            if (d.load() != 1) return false;
        }
        return true;
    }
};

TEST(WorkerThreads, EveryShareIsDoneOnceOnAnyNumberOfThreads) {
    for (const unsigned threads : {0u, 1u, 2u, 5u, 16u}) {
        Items items(1000);
        std::atomic<int> states{0};
        Workers<int> workers(
            threads, [&] { return states.fetch_add(1); }, [&](int&) { items.work(); });
        EXPECT_EQ(workers.start(threads), threads <= 1 ? 0u : threads - 1) << threads;
        workers.run();
        EXPECT_TRUE(items.each_once()) << threads << " threads";
        EXPECT_EQ(states.load(), static_cast<int>(std::max(threads, 1u)))
            << "a state for each thread";
    }
}

// A helper whose state cannot be had is not started, nor any after it; the
// threads already going, this one among them, do its share.
TEST(WorkerThreads, HelperWithoutItsMemoryLeavesItsShareToTheOthers) {
    Items items(1000);
    std::atomic<int> made{0};
    Workers<int> workers(
        8,
        [&] {
            if (made.fetch_add(1) == 2) throw std::bad_alloc();
            return 0;
        },
        [&](int&) { items.work(); });
    EXPECT_EQ(workers.start(7), 2u);
    workers.run();
    EXPECT_TRUE(items.each_once());
}

// The first failure stops the others and reaches the caller; the helpers are
// all joined before it does.
TEST(WorkerThreads, FailureStopsTheOthersAndReachesTheCaller) {
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    Workers<int> workers(
        4, [] { return 0; },
        [&](int&) {
            if (calls.fetch_add(1) == 0) throw std::logic_error("first");
            while (!workers.stopping()) {
            }
            finished.fetch_add(1);
        });
    workers.start(3);
    EXPECT_THROW(workers.run(), std::logic_error);
    EXPECT_EQ(finished.load(), 3) << "every other worker saw the stop and returned";
}

// In a child: 0 when, with room for a little more allocation and none for a
// helper's stack of 1 MiB, the work is done, all on this thread.
int work_without_room_for_threads() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512 << 10);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    Items items(1000);
    Workers<int> workers(
        4, [] { return 0; }, [&](int&) { items.work(); });
    const std::size_t started = workers.start(3);
    workers.run();
    if (started != 0 || !items.each_once()) return 1;
    // A task of its own is not started either, and not run behind the
    // caller's back.
    bool ran = false;
    BackgroundTask task([&] { ran = true; });
    task.join();
    return !task.started() && !ran ? 0 : 2;
}

// Under an address-space limit with no room for a helper's stack the system
// refuses the thread; this thread does all the work.
TEST(WorkerThreads, RefusedThreadLeavesItsShareToThisOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
#endif
    // A fresh process: thread stacks cached by earlier tests would be reused.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(work_without_room_for_threads()), ::testing::ExitedWithCode(0), "");
}

// The task runs on a thread of its own while this one waits for it, and its
// exception reaches join().
TEST(WorkerThreads, BackgroundTaskRunsBesideThisThread) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    BackgroundTask task([&] {
        while (!release.load()) {
        }
        finished.store(true);
    });
    ASSERT_TRUE(task.started());
    EXPECT_FALSE(finished.load());
    release.store(true);  // this thread was free to get here
    task.join();
    EXPECT_TRUE(finished.load());

    BackgroundTask failing([] { throw std::runtime_error("in the task"); });
    ASSERT_TRUE(failing.started());
    EXPECT_THROW(failing.join(), std::runtime_error);
}

}  // namespace
}  // namespace brickpaths
