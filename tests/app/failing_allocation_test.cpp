// Every allocation the program makes, failed in turn: whatever fails, the run
// ends cleanly, never in an abort or a core. The answers before the failing
// count stand, and one line says which query needed more memory than there
// is (or, before the first query is read, that the run did).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "planner/planner.hpp"
#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

using testing::Outcome;
using testing::run_program;

bool preloading_works() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#endif
#endif
    return !testing::program_is_wrapped();
}

// Whether a run made to fail at one allocation ended as it should: with
// every answer (status 0: the allocations ran out after the last), or with
// status 1, the whole answers of the queries before the one named (each
// with its line break, with --lines) and that one line, once, after `note`
// (what the run says whatever happens, such as a note on the threads) or
// alone.
::testing::AssertionResult ended_cleanly(const Outcome& outcome, const std::string& answers,
                                         const std::vector<std::string>& answer_of,
                                         const std::string& note) {
    if (outcome.exit_status == 0) {
        if (outcome.out == answers) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "status 0 with the output " << outcome.out;
    }
    if (outcome.exit_status != 1) {
        return ::testing::AssertionFailure()
               << "status " << outcome.exit_status << ": " << outcome.err;
    }
    const std::string ending = "needs more memory than there is\n";
    // The note comes when the threads are settled: a run that fails before
    // that (its first allocations) says the one line alone.
    const std::string said =
        outcome.err.starts_with(note) ? outcome.err.substr(note.size()) : outcome.err;
    if (std::count(said.begin(), said.end(), '\n') != 1 || !said.ends_with(ending)) {
        return ::testing::AssertionFailure() << "standard error, not one line: " << outcome.err;
    }
    // "brickpaths: query Q needs ..." or, before any query, "brickpaths: needs ...".
    std::size_t before = 0;
    if (said.starts_with("brickpaths: query ")) {
        before = std::stoul(said.substr(18)) - 1;
    } else if (said != "brickpaths: " + ending) {
        return ::testing::AssertionFailure() << "standard error: " << outcome.err;
    }
    std::string expected;
    for (std::size_t q = 0; q < before && q < answer_of.size(); ++q) expected += answer_of[q];
    if (outcome.out != expected) {
        return ::testing::AssertionFailure()
               << "query " << before + 1 << " failed after the output \"" << outcome.out
               << "\", not the answers before it";
    }
    return ::testing::AssertionSuccess();
}

// Every allocation of one run failed in turn, on a few threads of this
// process; the first few that end badly are reported.
void check_every_allocation(const char* query, Method method, long every_to,
                            const std::vector<std::string>& options, bool lines,
                            const char* threads) {
    const std::string input = std::string(query) + " " + testing::repeat("1 0 1 1 1 1 ", 19);
    testing::Setup counting;
    counting.arguments = {"-j", threads, "--no-progress"};
    counting.arguments.insert(counting.arguments.end(), options.begin(), options.end());
    if (lines) counting.arguments.emplace_back("--lines");
    counting.count_allocations = true;
    const Outcome whole = run_program(input, counting);
    const std::string what = std::string(query) + (lines ? " --lines" : "") + " -j " + threads;
    ASSERT_EQ(whole.exit_status, 0) << what;
    ASSERT_GT(whole.allocations, 0) << what;
    testing::Setup plan;
    plan.arguments = {"--plan", "-j", threads};
    plan.arguments.insert(plan.arguments.end(), options.begin(), options.end());
    EXPECT_TRUE(
        run_program(input, plan).out.starts_with(std::string("query 1: ") + method_name(method)))
        << query << " is not counted by " << method_name(method);
    const std::string one = lines ? "1\n" : "1";
    std::vector<std::string> answer_of(20, one);
    answer_of[0] = whole.out.substr(0, whole.out.size() - 19 * one.size());
    std::vector<long> failing_at;
    for (long n = 0; n <= whole.allocations; n += n < every_to ? 1 : 40) failing_at.push_back(n);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < failing_at.size();) {
            testing::Setup failing = counting;
            failing.count_allocations = false;
            failing.allocations_before_failure = failing_at[i];
            const Outcome outcome = run_program(input, failing);
            const ::testing::AssertionResult clean =
                ended_cleanly(outcome, whole.out, answer_of, whole.err);
            if (clean) continue;
            const std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(what + " with allocation " + std::to_string(failing_at[i] + 1) +
                               " of " + std::to_string(whole.allocations) +
                               " failing: " + clean.message());
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    for (std::size_t f = 0; f < failures.size() && f < 3; ++f) ADD_FAILURE() << failures[f];
}

TEST(FailingAllocation, EveryOneEndsTheRunCleanly) {
    if (!preloading_works())
        GTEST_SKIP() << "the sanitizers and wrappers bring allocators of their own";
    struct Case {
        const char* query;
        Method method;
        long every_to;  // every allocation up to this one is failed, then one in 40
        std::vector<std::string> options;
    };
    // Each method on a count of a few hundred to a few thousand allocations;
    // the closed form's splitting makes tens of thousands. The residue sweep
    // is held to memory the sweep does not fit in, so that it serves on one
    // thread as on two.
    const Case cases[] = {
        {"20 0 1 1 19 30", Method::sweep, 1 << 30, {}},
        {"1000000 0 1 -1 999999 3", Method::long_rows, 1 << 30, {}},
        {"10 0 1 1 9 1000", Method::whole_rows, 1 << 30, {}},
        {"2000000000 0 1000000000 1 1000000001 100", Method::far_from_walls, 1 << 30, {}},
        {"5000 0 1 1 4999 300", Method::wide_board, 3000, {}},
        {"300 0 1 1 299 800", Method::residue_sweep, 1 << 30, {"--max-memory", "1800K"}},
        {"200 0 1 1 199 3000", Method::tall_recurrence, 1 << 30, {}},
    };
    for (const Case& c : cases) {
        for (const bool lines : {false, true}) {
            for (const char* threads : {"1", "2"}) {
                check_every_allocation(c.query, c.method, c.every_to, c.options, lines, threads);
            }
        }
    }
}

}  // namespace
}  // namespace brickpaths
