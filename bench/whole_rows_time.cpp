// One count of one board by a named method, for timing whole runs from
// outside and for fitting the cost estimates: prints the seconds taken
// inside, the answer's bits and, for the recurrence, the seconds of its
// characteristic polynomial alone.
//   whole_rows_time recurrence|tall|residue|sweep|polynomial|power n a b c d
//   whole_rows_time tall-groups G n a b c d
//   whole_rows_time plans n a b c d [method]
// (tall: the recurrence modulo NTT primes; residue: the residue sweep; both
// on BRICKPATHS_THREADS threads or every core. tall-groups: the first G
// groups of the recurrence modulo NTT primes on those threads, against the
// planner's estimate of the same share of its groups: a count of hours
// judged in minutes. plans: every method that applies (or the one named),
// each planned on BRICKPATHS_THREADS threads or every core by this
// machine's speeds and then counted, its decimal text included: the
// estimate against the time, method by method.)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "planner/planner.hpp"

#include "board/board.hpp"
#include "machine/memory_budget.hpp"
#include "machine/thread_count.hpp"
#include "methods/residue_sweep/residue_sweep.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/tall_recurrence/tall_recurrence.hpp"
#include "methods/whole_rows/polynomial_power.hpp"
#include "methods/whole_rows/whole_rows.hpp"
#include "numeric/decimal_text.hpp"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The first `share` groups of the tall recurrence's count on every thread,
// timed, and the planner's whole estimate cut to the same rounds of groups.
int time_tall_groups(std::size_t share, const brickpaths::BoardParameters& p) {
    using namespace brickpaths;
    const unsigned threads = available_threads();
    // Planned as the program plans it, by this machine's speeds, measured
    // before the count as the program measures them.
    const Method measured[] = {Method::tall_recurrence, Method::residue_sweep};
    measure_speeds(measured);
    const double start = seconds_now();
    const std::unique_ptr<TallRecurrenceCount> count = TallRecurrenceCount::bounded(p, p.a, p.b);
    const double bounded = seconds_now();
    share = std::min(share, count->groups());
    std::vector<std::uint32_t> residues(share * count->residues_per_group());
    count_groups_on_threads(*count, 0, share, residues, threads, {});
    const double counted = seconds_now();
    MachineSettings settings;
    settings.threads = threads;
    settings.max_seconds = std::numeric_limits<double>::infinity();
    const Machine machine = this_machine(settings);
    const Plan plan = plan_count(p, p.a, p.b, machine);
    const auto rounds = [threads](double groups) { return std::ceil(groups / threads); };
    const double share_of_plan = plan.seconds * rounds(static_cast<double>(share)) /
                                 rounds(static_cast<double>(count->groups()));
    std::printf(
        "%zu of %zu groups on %u threads: %.1f s (the bound and primes %.2f s); the plan "
        "(%s on %u threads, %.0f s in all) gives those rounds %.1f s: measured / planned "
        "%.2f\n",
        share, count->groups(), threads, counted - bounded, bounded - start,
        method_name(plan.method), plan.threads, plan.seconds, share_of_plan,
        (counted - bounded) / share_of_plan);
    return 0;
}

// Each method's plan for the board on every thread, against its count.
int time_plans(const brickpaths::BoardParameters& p, const char* only) {
    using namespace brickpaths;
    MachineSettings settings;
    settings.threads = available_threads();
    settings.max_seconds = std::numeric_limits<double>::infinity();
    std::vector<Method> methods;
    for (const Plan& plan : candidate_plans(p, p.a, p.b, this_machine(settings))) {
        methods.push_back(plan.method);
    }
    measure_speeds(methods);
    for (const Plan& plan : candidate_plans(p, p.a, p.b, this_machine(settings))) {
        if (only != nullptr && std::strcmp(only, method_name(plan.method)) != 0) continue;
        if (plan.spread) continue;
        const double start = seconds_now();
        const mpz_class count = count_by_plan(plan, p, p.a, p.b, Progress{});
        const double counted = seconds_now();
        const std::string text = decimal_text(count, plan.threads);
        const double written = seconds_now();
        std::printf(
            "%-16s %2u threads: planned %8.2f s, took %8.2f s (count %.2f, text %.2f): "
            "%.2f; %zu digits\n",
            method_name(plan.method), plan.threads, plan.seconds, written - start, counted - start,
            written - counted, plan.seconds / (written - start), text.size());
        std::fflush(stdout);
    }
    return 0;
}

// The board n a b c d written from `words` on (m plays no part).
brickpaths::BoardParameters board_at(char** words) {
    brickpaths::BoardParameters p;
    p.n = std::atoi(words[0]);
    p.a = std::atoi(words[1]);
    p.b = std::atoi(words[2]);
    p.c = std::atoi(words[3]);
    p.d = std::atoi(words[4]);
    return p;
}

int main(int argc, char** argv) {
    // GMP's allocations as the program makes them, so that the samples and
    // the counts run as they run there.
    brickpaths::install_gmp_allocator([]() noexcept { std::_Exit(1); });
    brickpaths::share_one_allocator_arena();
    if ((argc == 7 || argc == 8) && std::strcmp(argv[1], "plans") == 0) {
        const brickpaths::BoardParameters p = board_at(argv + 2);
        return time_plans(p, argc == 8 ? argv[7] : nullptr);
    }
    if (argc == 8 && std::strcmp(argv[1], "tall-groups") == 0) {
        const brickpaths::BoardParameters p = board_at(argv + 3);
        return time_tall_groups(static_cast<std::size_t>(std::atoll(argv[2])), p);
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s recurrence|tall|residue|sweep|polynomial|power n a b c d\n",
                     argv[0]);
        return 2;
    }
    const std::string method = argv[1];
    const brickpaths::BoardParameters p = board_at(argv + 2);
    const double start = seconds_now();
    if (method == "polynomial") {
        const brickpaths::UnitHessenberg transfer = brickpaths::detail::two_row_transfer(p.n);
        const auto c = brickpaths::characteristic_polynomial(
            transfer, brickpaths::nonnegative_spectrum_coefficient_bits(transfer));
        std::size_t bits = 0;
        for (const mpz_class& coefficient : c) {
            bits = std::max(bits, mpz_sizeinbase(coefficient.get_mpz_t(), 2));
        }
        std::printf("%.4f s, coefficients of up to %zu bits\n", seconds_now() - start, bits);
        return 0;
    }
    if (method == "power") {  // x^(d / 2) modulo the polynomial, timed apart from it
        const brickpaths::UnitHessenberg transfer = brickpaths::detail::two_row_transfer(p.n);
        const auto c = brickpaths::characteristic_polynomial(
            transfer, brickpaths::nonnegative_spectrum_coefficient_bits(transfer));
        const double middle = seconds_now();
        const auto k = static_cast<std::uint64_t>(p.d / 2);
        const auto by_terms =
            brickpaths::power_of_x_mod(k, c, {}, brickpaths::PowerReduction::term_by_term);
        const double between = seconds_now();
        const auto by_series =
            brickpaths::power_of_x_mod(k, c, {}, brickpaths::PowerReduction::series);
        std::printf("polynomial %.4f s, power term by term %.4f s, by series %.4f s%s\n",
                    middle - start, between - middle, seconds_now() - between,
                    by_terms == by_series ? "" : " DIFFER");
        return 0;
    }
    mpz_class count;
    if (method == "recurrence") {
        const auto got = brickpaths::count_whole_rows(p, p.a, p.b, 0);
        if (!got) {
            std::fprintf(stderr, "the recurrence does not apply\n");
            return 1;
        }
        count = *got;
    } else if (method == "tall") {
        const auto got = brickpaths::count_tall_recurrence(p, p.a, p.b, {}, 0);
        if (!got) {
            std::fprintf(stderr, "the tall-board recurrence does not apply\n");
            return 1;
        }
        count = *got;
    } else if (method == "residue") {
        count = brickpaths::count_residue_sweep(p, p.a, p.b, {}, brickpaths::available_threads());
    } else if (method == "sweep") {
        count = brickpaths::count_sweep(p, p.a, p.b);
    } else {
        std::fprintf(stderr, "unknown method %s\n", method.c_str());
        return 2;
    }
    std::printf("%.4f s, %zu bits, residue mod 10^9+7 %lu\n", seconds_now() - start,
                mpz_sizeinbase(count.get_mpz_t(), 2), mpz_fdiv_ui(count.get_mpz_t(), 1000000007));
    return 0;
}
