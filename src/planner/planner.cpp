#include "planner/planner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "machine/cut_offs.hpp"
#include "machine/memory_budget.hpp"
#include "machine/thread_count.hpp"
#include "machine/worker_threads.hpp"
#include "methods/machine_speeds.hpp"
#include "numeric/decimal_text.hpp"
#include "planner/method_table.hpp"

namespace brickpaths {

namespace {

Shape shape_of(const BoardParameters& p, std::int32_t x, std::int32_t r, unsigned threads) {
    const std::int64_t rows = std::int64_t{p.d} - r;
    const CorridorExtent extent = corridor_extent(p.n, x, r, p.c, p.d);
    const double bits = estimated_answer_bits(p, x, r);
    return {p,
            x,
            r,
            static_cast<double>(rows),
            static_cast<double>(extent.widest),
            extent.cells,
            bits,
            bits / 64,
            threads,
            [](const BoardParameters& board, std::int32_t x0, std::int32_t r0, std::int32_t column,
               std::int32_t row) {
                BoardParameters to = board;
                to.c = column;
                to.d = row;
                return estimated_answer_bits(to, x0, r0);
            }};
}

using cut_offs::measured_from_seconds;

bool splits_into_prime_groups(Method method) { return residue_method(method) != nullptr; }

// Moving a count's residues to this process: a message from each process
// and four bytes for each prime of about 31 bits.
double moving_seconds(const Spread& spread, double answer_bits) {
    return spread.processes * 2 * spread.message_seconds +
           answer_bits / 31 * 4 * spread.byte_seconds;
}

Job* joined_job = nullptr;

}  // namespace

const char* method_name(Method method) { return row_of(method).name; }

namespace {

// The methods' speeds measured in this run.
struct MeasuredSpeeds {
    std::mutex mutex;
    MethodSpeeds speeds;
};

MeasuredSpeeds& measured_speeds() {
    static MeasuredSpeeds measured;
    return measured;
}

// The least of a few runs of the method's sample on one thread, in seconds.
double sample_time(const MethodRow& row) {
    const BoardParameters& p = row.sample;
    double least = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const mpz_class count = row.count(p, p.a, p.b, Progress{}, 1);
        least = std::min(
            least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
}

}  // namespace

namespace {

// The speeds measured so far, without a reading of the machine.
MethodSpeeds speeds_so_far() {
    MeasuredSpeeds& measured = measured_speeds();
    const std::lock_guard<std::mutex> lock(measured.mutex);
    return measured.speeds;
}

}  // namespace

// How far from the reference machine's a measured speed is believed: the
// tall recurrence's sample runs at 0.17 of its time on AVX-512 cores (its
// large counts at 0.15 to 0.2), so the range leaves room for cores faster
// again, and keeps a sample that a stalled clock or a busy machine spoilt
// from planning a count at nothing or refusing it outright.
constexpr double least_slowness = 1.0 / 16;
constexpr double most_slowness = 16;

void measure_speeds(std::span<const Method> to_measure) {
    MeasuredSpeeds& measured = measured_speeds();
    const std::lock_guard<std::mutex> lock(measured.mutex);
    for (const Method method : to_measure) {
        const auto i = static_cast<std::size_t>(method);
        if (measured.speeds.measured[i]) continue;
        const MethodRow& row = row_of(method);
        const double slowness = sample_time(row) / row.sample_seconds;
        measured.speeds.slowness[i] = std::clamp(slowness, least_slowness, most_slowness);
        measured.speeds.measured[i] = true;
    }
}

void join_job(Job* job) { joined_job = job; }

namespace {

// The machine as the settings narrow it: the threads asked for, at most the
// CPUs this process may run on; at most the memory asked for; the time
// asked for.
Machine narrowed(Machine machine, const MachineSettings& settings) {
    if (settings.threads != 0) machine.threads = std::min(settings.threads, cpus_available());
    machine.capacity.bytes =
        std::min(machine.capacity.bytes, static_cast<double>(settings.max_bytes));
    machine.capacity.seconds = settings.max_seconds;
    machine.keeps_checkpoints = settings.checkpoints != nullptr;
    return machine;
}

}  // namespace

Machine this_machine(const MachineSettings& settings) {
    static const unsigned threads = available_threads();
    return narrowed({threads,
                     {static_cast<double>(memory_budget()), default_max_seconds},
                     joined_job != nullptr ? joined_job->spread() : Spread{},
                     speeds_so_far()},
                    settings);
}

// A count's peak address space from its method's own: the method's peak,
// or afterwards the count and its decimal text, whichever is larger (what
// the method frees the text reuses), and beside them each helper thread's
// stack, the progress line's timer's (plans of a quarter second and more)
// and a little for the allocator's heap. The text takes about 10.5 times the
// count's bytes on up to 3 threads, and 0.8 times more for each thread past
// 2 with the threaded top splits (measured from 10^5 to 10^8 bits on 1, 2,
// 8 and 15 threads).
double peak_bytes(const Shape& s, const Cost& method, double plan_seconds) {
    // The heap's growth past what the count's large buffers take: up to
    // 1 MiB, and no more than 256 KiB beside what the count itself needs.
    const double heap_slack = std::min<double>(1 << 20, (256 << 10) + method.bytes);
    const double threads = s.threads;
    const double text_per_byte =
        10.5 + (s.threads >= decimal_products_from_threads ? 0.8 * (threads - 2) : 0);
    const double stacks = (threads - 1 + (plan_seconds >= progress_timer_from_seconds ? 1 : 0)) *
                          static_cast<double>(thread_stack_bytes + 4096);
    return std::max(method.bytes, s.answer_bits / 8 * (1 + text_per_byte)) + stacks + heap_slack;
}

// How much slower than the machine of machine_speeds.hpp the decimal text
// runs here: as the whole-row recurrence's sample, GMP's products both.
double text_slowness(const MethodSpeeds& speeds) {
    return speeds.slowness[static_cast<std::size_t>(Method::whole_rows)];
}

// The seconds of the count's decimal text on `threads` threads.
double text_seconds(double bits, unsigned threads, double slowness) {
    bits = std::max(bits, 0.0);
    const double one_thread =
        speeds::decimal_text_at_10m_bits * std::pow(bits / 1e7, speeds::decimal_text_growth);
    const double serial =
        std::clamp(speeds::decimal_text_serial_share *
                       std::pow(std::max(bits, 1.0) / speeds::decimal_text_serial_at_bits,
                                -speeds::decimal_text_serial_falls),
                   0.15, 0.5);
    return slowness * one_thread * (serial + (1 - serial) / std::max(1u, threads));
}

namespace {

// A query as every method takes it: its start moved into row 1 or 2, the
// paths that leave the board on the way counted, and its plain count if it
// has one; made once a query, so that its plan, its re-plans and its count
// ask neither again.
struct MovedQuery {
    BoardParameters p;
    std::int32_t x;
    std::int32_t r;
    int left_out;
    std::optional<int> plain;
};

MovedQuery moved_query(const BoardParameters& query, std::int32_t x, std::int32_t r) {
    MovedQuery q{query, x, r, 0, std::nullopt};
    q.left_out = move_start_into_row_1_or_2(q.p, q.x, q.r);
    q.plain = plain_count(q.p, q.x, q.r);
    return q;
}

// candidate_plans for a query with no plain count.
std::vector<Plan> plans_of(const BoardParameters& p, std::int32_t x, std::int32_t r,
                           const Machine& machine) {
    const Shape machine_shape = shape_of(p, x, r, std::max(1u, machine.threads));
    const bool job = machine.spread.processes > 1;
    std::vector<Plan> plans;
    for (const MethodRow& row : method_table()) {
        Shape shape = machine_shape;
        if (row.most_threads != 0) shape.threads = std::min(shape.threads, row.most_threads);
        if (!row.applies(p, x, r)) continue;
        Cost cost = row.cost(shape);
        cost.seconds =
            cost.seconds * machine.speeds.slowness[static_cast<std::size_t>(row.method)] +
            cost.gmp_seconds * text_slowness(machine.speeds);
        // A checkpoint's syncing thread, its records while they are read (72
        // bytes a group of 400 bits) and the groups left counted apart from
        // their places (64 bytes a group): 0.35 bytes a bit of the count.
        if (machine.keeps_checkpoints && splits_into_prime_groups(row.method)) {
            cost.bytes += static_cast<double>(thread_stack_bytes) + 0.35 * shape.answer_bits;
        }
        // The plan's seconds, the text's among them, are what the progress
        // line's timer hears.
        const double seconds = cost.seconds + text_seconds(shape.answer_bits, shape.threads,
                                                           text_slowness(machine.speeds));
        plans.push_back({row.method, shape.answer_bits, seconds, peak_bytes(shape, cost, seconds),
                         shape.threads});
        if (job && splits_into_prime_groups(row.method)) {
            // Spread, a count's time is that of every process's threads and
            // the residues' moving, its memory that of the process with the
            // most threads.
            Shape over_job = shape;
            over_job.threads = std::max(1u, machine.spread.threads);
            Shape busiest = shape;
            busiest.threads = std::max(1u, machine.spread.most_threads);
            Cost job_cost = row.cost(over_job);
            job_cost.seconds =
                job_cost.seconds * machine.speeds.slowness[static_cast<std::size_t>(row.method)] +
                job_cost.gmp_seconds * text_slowness(machine.speeds);
            const double job_seconds =
                job_cost.seconds + moving_seconds(machine.spread, shape.answer_bits) +
                text_seconds(shape.answer_bits, shape.threads, text_slowness(machine.speeds));
            plans.push_back({row.method, shape.answer_bits, job_seconds,
                             peak_bytes(busiest, row.cost(busiest), job_seconds), over_job.threads,
                             true});
        }
    }
    return plans;
}

Plan plan_of(const MovedQuery& q, const Machine& machine) {
    if (q.plain) return Plan{};
    std::optional<Plan> fastest, fastest_fitting, least_memory;
    // The fastest within the memory, for a refusal's reasons.
    double seconds_in_memory = std::numeric_limits<double>::infinity();
    // Each thread takes its stack and buffers, and some methods more: where
    // the fastest way does not fit, every method on every number of threads
    // is a candidate, the fastest that fits taken.
    for (unsigned threads = std::max(1u, machine.threads); threads >= 1; --threads) {
        Machine on = machine;
        on.threads = threads;
        for (const Plan& plan : plans_of(q.p, q.x, q.r, on)) {
            if (!fastest || plan.seconds < fastest->seconds) fastest = plan;
            const Capacity capacity = capacity_for(plan, on);
            if (fits(plan, capacity) &&
                (!fastest_fitting || plan.seconds < fastest_fitting->seconds)) {
                fastest_fitting = plan;
            }
            if (plan.bytes <= capacity.bytes) {
                seconds_in_memory = std::min(seconds_in_memory, plan.seconds);
            }
            if (!least_memory || plan.bytes < least_memory->bytes) least_memory = plan;
        }
        if (fastest_fitting && fastest_fitting->seconds <= fastest->seconds) break;
    }
    if (fastest_fitting) return *fastest_fitting;
    // Refused: for its time by the fastest way, or, where no way fits the
    // memory, by the way that needs the least.
    Plan refused =
        seconds_in_memory < std::numeric_limits<double>::infinity() ? *fastest : *least_memory;
    refused.seconds_in_memory = seconds_in_memory;
    return refused;
}

// The plan again by this machine's speeds, where it passes a second and its
// method's speed is not yet measured: every method that could count the
// query is timed on its sample first, once a run (some 10 ms each), and
// `machine` takes the speeds.
Plan measured_plan(const MovedQuery& q, const Plan& plan, Machine& machine) {
    if (q.plain || plan.seconds <= measured_from_seconds ||
        machine.speeds.measured[static_cast<std::size_t>(plan.method)]) {
        return plan;
    }
    // The whole-row recurrence's sample judges the decimal text's speed too.
    std::vector<Method> applicable = {Method::whole_rows};
    for (const Plan& candidate : plans_of(q.p, q.x, q.r, machine)) {
        applicable.push_back(candidate.method);
    }
    measure_speeds(applicable);
    machine.speeds = speeds_so_far();
    return plan_of(q, machine);
}

// The count by the plan's method. A count by residues is spread over the
// job where the plan says so, and keeps its groups in `checkpoints`, if
// given, as they finish, counting only those an earlier run did not.
mpz_class count_of(const Plan& plan, const MovedQuery& q, const BoardParameters& query,
                   const Progress& progress, Checkpoints* checkpoints) {
    if (q.plain) return *q.plain + q.left_out;
    const BoardParameters& p = q.p;
    const std::int32_t x = q.x;
    const std::int32_t r = q.r;
    if (const ResidueMethod* method = residue_method(plan.method)) {
        std::unique_ptr<SavedGroups> saved;
        if (checkpoints != nullptr) {
            const std::unique_ptr<ResidueCount> first = method->first_groups(p, x, r, 1);
            saved = checkpoints->open(
                query, {method_name(plan.method), first->identity(), first->residues_per_group()});
        }
        if (plan.spread && joined_job != nullptr) {
            const SpreadCount count{
                static_cast<std::int64_t>(plan.method), method->early_groups(p, x, r, plan.threads),
                [&](std::size_t groups) { return method->first_groups(p, x, r, groups); },
                [&](std::size_t at_least) {
                    return method->bounded(p, x, r, plan.threads, at_least);
                },
                saved.get()};
            return joined_job->count(count, progress) + q.left_out;
        }
        if (saved) {
            const std::unique_ptr<ResidueCount> count = method->bounded(p, x, r, plan.threads, 1);
            return count_with_saved_groups(*count, plan.threads, progress, *saved) + q.left_out;
        }
    }
    return row_of(plan.method).count(p, x, r, progress, plan.threads) + q.left_out;
}

}  // namespace

std::vector<Plan> candidate_plans(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                  const Machine& machine) {
    if (plain_count(p, x, r)) return {Plan{}};
    return plans_of(p, x, r, machine);
}

Plan plan_count(const BoardParameters& query, std::int32_t x, std::int32_t r,
                const Machine& machine) {
    return plan_of(moved_query(query, x, r), machine);
}

mpz_class count_by_plan(const Plan& plan, const BoardParameters& query, std::int32_t x,
                        std::int32_t r, const Progress& progress) {
    return count_of(plan, moved_query(query, x, r), query, progress, nullptr);
}

std::vector<std::int64_t> SpreadCount::task_of(const ResidueCount& count) const {
    std::vector<std::int64_t> words = count.task();
    words.insert(words.begin(), method);
    return words;
}

bool fits(const Plan& plan, const Capacity& capacity) {
    return plan.bytes <= capacity.bytes && plan.seconds <= capacity.seconds;
}

Capacity capacity_for(const Plan& plan, const Machine& machine) {
    if (!plan.spread) return machine.capacity;
    return {std::min(machine.capacity.bytes, machine.spread.least_bytes), machine.capacity.seconds};
}

std::unique_ptr<ResidueCount> residue_count_of_task(std::span<const std::int64_t> words) {
    if (words.empty()) return nullptr;
    for (const ResidueMethod& row : residue_method_table()) {
        if (words[0] == static_cast<std::int64_t>(row.method))
            return row.from_task(words.subspan(1));
    }
    return nullptr;
}

mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    const MovedQuery q = moved_query(p, x, r);
    return count_of(plan_of(q, this_machine()), q, p, Progress{}, nullptr);
}

std::string measured_plan_summary(const BoardParameters& p, const MachineSettings& settings) {
    const MovedQuery q = moved_query(p, p.a, p.b);
    // As a count is planned: a small plan by the first reading of the
    // memory there is, a larger one by a reading made now (a reading costs
    // as much as a small plan: a million of them took 12 s).
    static const Machine first = this_machine();
    Machine machine = narrowed(first, settings);
    machine.speeds = speeds_so_far();
    Plan plan = plan_of(q, machine);
    if (plan.bytes > cut_offs::small_plan_bytes) {
        machine = this_machine(settings);
        plan = plan_of(q, machine);
    }
    plan = measured_plan(q, plan, machine);
    return plan_summary(p, plan, machine);
}

Counted count_or_refuse(const BoardParameters& p, const Progress& progress,
                        const MachineSettings& settings) {
    const MovedQuery q = moved_query(p, p.a, p.b);
    if (q.plain) return {*q.plain + q.left_out};
    // A small plan is held against the first reading of the memory there is;
    // a larger one against a reading made now (cut_offs.hpp).
    using cut_offs::small_plan_bytes;
    // After a count that was not small the reading is taken again: what
    // it left mapped (its threads' cached stacks, the allocator's heap)
    // counts against the limits too.
    static Machine last = this_machine();
    static bool last_is_stale = false;
    if (last_is_stale) last = this_machine();
    Machine machine = narrowed(last, settings);
    Plan plan = plan_of(q, machine);
    if (plan.bytes > small_plan_bytes && !last_is_stale) {
        last = this_machine();
        machine = narrowed(last, settings);
        plan = plan_of(q, machine);
    }
    plan = measured_plan(q, plan, machine);
    last.speeds = machine.speeds;
    last_is_stale = plan.bytes > small_plan_bytes || plan.threads > 1;
    if (const std::string why = refusal(plan, capacity_for(plan, machine)); !why.empty()) {
        throw QueryRefused(why);
    }
    progress.expect(plan.seconds);
    try {
        // A spread plan's threads are the job's; this process has its own.
        return {count_of(plan, q, p, progress, settings.checkpoints),
                std::min(plan.threads, machine.threads)};
    } catch (const TooFewPrimes& short_of_primes) {
        // Found by the count's bound, before any of its groups.
        throw QueryRefused(short_of_primes.what());
    }
}

}  // namespace brickpaths
