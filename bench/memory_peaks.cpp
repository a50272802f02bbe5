// One count by one method, in a fresh process, against its memory estimate:
// prints the estimate, the peak address space the count and its decimal
// text added to what was mapped before it, their ratio and the seconds.
//
//   memory_peaks n m a b c d METHOD THREADS
//
// The planner's own numbers are used (its capacity set wide open, so that
// the method is planned as it would be wherever it is chosen).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmpxx.h>

#include "machine/memory_budget.hpp"
#include "numeric/decimal_text.hpp"
#include "planner/planner.hpp"
#include "support/process_status.hpp"

int main(int argc, char** argv) {
    using namespace brickpaths;
    using testing::status_bytes;
    if (argc != 9) {
        std::fprintf(stderr, "usage: memory_peaks n m a b c d METHOD THREADS\n");
        return 2;
    }
    const auto number = [&](int i) { return static_cast<std::int32_t>(std::atol(argv[i])); };
    const BoardParameters p{number(1), number(2), number(3), number(4), number(5), number(6)};
    const std::string wanted = argv[7];
    const auto threads = static_cast<unsigned>(std::atoi(argv[8]));
    share_one_allocator_arena();
    const Machine machine{threads, {1e15, 1e9}};
    Plan plan;
    bool found = false;
    for (const Plan& candidate : candidate_plans(p, p.a, p.b, machine)) {
        if (method_name(candidate.method) == wanted) plan = candidate, found = true;
    }
    if (!found) {
        std::fprintf(stderr, "%s does not apply to this board\n", wanted.c_str());
        return 1;
    }
    const std::size_t mapped = status_bytes("VmSize:");
    const auto start = std::chrono::steady_clock::now();
    const mpz_class count = count_by_plan(plan, p, p.a, p.b, Progress{});
    const std::size_t digits = decimal_text(count, plan.threads).size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const auto peak = static_cast<double>(status_bytes("VmPeak:") - mapped);
    std::printf(
        "%s on %u threads: %zu digits, estimate %.1f MiB, peak %.1f MiB, ratio %.2f, %.1f s\n",
        wanted.c_str(), plan.threads, digits, plan.bytes / 1048576, peak / 1048576,
        plan.bytes / peak, took.count());
    return 0;
}
