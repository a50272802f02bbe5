// Each method's memory estimate against its measured peak, as the limits
// count it: under an address-space limit of what is mapped now plus the
// estimate the count and its decimal text complete, and the peak address
// space they reach lies under the estimate and not far below it.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "machine/memory_budget.hpp"
#include "numeric/decimal_text.hpp"
#include "planner/planner.hpp"
#include "support/process_status.hpp"

namespace brickpaths {
namespace {

using testing::status_bytes;

// The heaps (arenas) glibc's allocator has made, from malloc_info's report.
int allocator_heaps() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = ::open_memstream(&text, &size);
    if (report == nullptr || ::malloc_info(0, report) != 0) return -1;
    std::fclose(report);
    int heaps = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
    std::free(text);
    return heaps;
}

// Where a count's own peak is this small, the allocator's slack and the
// threads' stacks that small counts never touch are most of the estimate:
// it may exceed the peak by this much instead of by the factor.
constexpr double small_peak = 16 << 20;
constexpr double loose_factor = 1.3;

// In a child, a fresh process (so that its peak address space is this
// count's): 0 when the count by `method` on `threads` threads completes
// under an address-space limit of what is mapped now plus the estimate, and
// the estimate is at most loose_factor times the peak address space it
// took; 1 when it did not fit, 3 when the estimate is too loose, 6 when its
// threads made allocator heaps of their own. Says which on standard error.
int check_estimate(const BoardParameters& p, Method method, unsigned threads) {
    install_gmp_allocator([]() noexcept { ::_exit(1); });
    share_one_allocator_arena();
    const Machine machine{threads, {1e15, 1e9}};
    Plan plan;
    for (const Plan& candidate : candidate_plans(p, p.a, p.b, machine)) {
        if (candidate.method == method) plan = candidate;
    }
    if (plan.method != method) return 4;
    const int heaps_before = allocator_heaps();
    const std::size_t mapped = status_bytes("VmSize:");
    const auto cap = static_cast<rlim_t>(mapped + static_cast<std::size_t>(plan.bytes));
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 5;
    std::size_t digits = 0;
    try {
        const mpz_class count = count_by_plan(plan, p, p.a, p.b, Progress{});
        digits = decimal_text(count, plan.threads).size();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "did not fit its estimate of %.1f MiB\n", plan.bytes / 1048576);
        return 1;
    }
    const auto peak = static_cast<double>(status_bytes("VmPeak:") - mapped);
    if (const int heaps = allocator_heaps(); heaps != heaps_before) {
        std::fprintf(stderr, "%d new allocator heaps: each thread's own reserves 64 MiB\n",
                     heaps - heaps_before);
        return 6;
    }
    std::fprintf(stderr,
                 "%zu digits on %u threads: estimate %.1f MiB, peak address space %.1f MiB\n",
                 digits, plan.threads, plan.bytes / 1048576, peak / 1048576);
    if (peak >= small_peak ? plan.bytes > loose_factor * peak : plan.bytes > peak + small_peak)
        return 3;
    return 0;
}

bool under_a_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(MemoryEstimate, CoversEachMethodsPeakAndStaysNearIt) {
    if (under_a_sanitizer())
        GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
    struct Case {
        BoardParameters p;
        Method method;
        const char* why;
        std::vector<unsigned> threads = {1, 2};
    };
    const Case cases[] = {
        {{300, 0, 1, 1, 150, 10000}, Method::sweep, "three rows of 300 wide numbers"},
        {{3, 0, 1, 1, 1, 150000},
         Method::sweep,
         "rows of two cells: the rings and the copy to a wider stride"},
        {{4000, 0, 1, 1, 2000, 4000}, Method::sweep, "the rows of 4,000 numbers"},
        {{1000, 0, 1, 1, 1000, 20001}, Method::sweep, "a tall corridor: rows restrided often"},
        {{4000, 0, 1, 1, 1, 8001}, Method::sweep, "its fullest row in the middle"},
        {{1000000, 0, 1, 1, 500000, 1000}, Method::long_rows, "a row of polynomial coefficients"},
        {{1000000, 0, 1, 1, 999999, 1400},
         Method::long_rows,
         "and the plain values along the row's right end"},
        {{10, 0, 1, 1, 1, 3000000}, Method::whole_rows, "reduced term by term, 55 MiB"},
        {{300, 0, 1, 1, 150, 100000}, Method::whole_rows, "reduced by the series, 85 MiB"},
        {{2000000000, 0, 1000000000, 1, 1000000000, 20000}, Method::far_from_walls, "binomials"},
        {{100000, 0, 1, 1, 50000, 30000}, Method::wide_board, "the binary splitting on threads"},
        {{300, 0, 1, 1, 150, 20000}, Method::residue_sweep, "rows of lanes and the trees"},
        {{10, 0, 1, 1, 1, 100000}, Method::residue_sweep, "the trees of many primes"},
        {{3000, 0, 1, 1, 2999, 20000},
         Method::tall_recurrence,
         "each thread's tables and values of the column transfer"},
        {{1000, 0, 996, -3, 500, 6000},
         Method::tall_recurrence,
         "row 0's arrivals from above as the transfer's sources"},
        {{3000, 0, 2996, -3, 1500, 9000},
         Method::tall_recurrence,
         "the first terms' rows through a middle of whole rows, on 8 threads past 16 MiB",
         {1, 2, 8}},
        {{100, 0, 1, 1, 50, 300000}, Method::tall_recurrence, "the rebuilding's trees"},
    };
    // Each child a fresh process: the peak address space it reports is its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        for (const unsigned threads : c.threads) {
            EXPECT_EXIT(::_exit(check_estimate(c.p, c.method, threads)),
                        ::testing::ExitedWithCode(0), "")
                << method_name(c.method) << " on " << threads << " threads: " << c.why;
        }
    }
}

}  // namespace
}  // namespace brickpaths
