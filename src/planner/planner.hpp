// Choosing how to count a query, and whether to count it at all, from the
// board's shape alone: one table of methods and one loop over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/residue_count.hpp"

namespace brickpaths {

// Every way of counting, one name each: src/methods/<name>/<name>.hpp
// declares where it applies (<name>_applies; the sweep applies everywhere),
// what it costs (<name>_cost) and count_<name>; the table in
// method_table.cpp points at them.
enum class Method {
    sweep,            // row by row over the corridor
    long_rows,        // polynomial middles of rows far longer than the rows to go
    whole_rows,       // the recurrence through the whole rows of a narrow board
    far_from_walls,   // a sum of binomials, where no path comes near a wall
    wide_board,       // first passages through the walls, where 2n > rows to go
    residue_sweep,    // the sweep modulo many primes at once, on every core
    tall_recurrence,  // the recurrence through whole rows modulo NTT primes, on every core
};

const char* method_name(Method method);

// What a query's count should take. The figures are estimates from the shape
// (rows, corridor width) and this machine's measured speeds (see
// bench/RESULTS.md), good to a small factor.
struct Plan {
    Method method = Method::sweep;
    double answer_bits = 0;  // about log2 of the count
    double seconds = 0;      // by the chosen method
    double bytes = 0;        // its peak memory
    unsigned threads = 1;    // it keeps busy at most (every process's, when spread)
    bool spread = false;     // its prime groups spread over the processes of a job
    // The seconds of the fastest method within the machine's memory, where
    // one is; a refusal for memory says what counting in that memory takes.
    double seconds_in_memory = std::numeric_limits<double>::infinity();
};

// The most a query may take before it is refused.
struct Capacity {
    double bytes;
    double seconds;
};

// What the other processes of a job add for a count made of prime groups
// (see ResidueCount): gathered once, when the job starts. The plain program
// has no job: one process.
struct Spread {
    unsigned processes = 1;
    unsigned threads = 0;        // of every process together, this one's included
    unsigned most_threads = 0;   // of the process with the most
    double least_bytes = 0;      // the smallest memory budget of any process
    double message_seconds = 0;  // a message's latency to or from this process
    double byte_seconds = 0;     // each byte of residues moved to this process
};

// The methods there are: the last one's number and one (method_table.cpp
// checks that its rows are as many, one a method, in order).
inline constexpr std::size_t method_count = static_cast<std::size_t>(Method::tall_recurrence) + 1;

// How many times slower than the machine of machine_speeds.hpp each method
// runs here, by the Method's number: 1 until measured (measure_speeds).
struct MethodSpeeds {
    static constexpr std::array<double, method_count> unmeasured() {
        std::array<double, method_count> ones{};
        ones.fill(1);
        return ones;
    }
    std::array<double, method_count> slowness = unmeasured();
    std::array<bool, method_count> measured{};
};

// What a count is planned for.
struct Machine {
    unsigned threads;
    Capacity capacity;
    Spread spread{};
    MethodSpeeds speeds{};
    // Counts by residues keep checkpoints: a thread of their own syncs them.
    bool keeps_checkpoints = false;
};

// Times each method of `methods` not yet timed in this run on a sample of a
// few milliseconds, on one thread, against the sample's time on the machine
// of machine_speeds.hpp; this_machine() then gives the ratios (within 1/3
// and 3). Thread-safe; each method once a run.
// Time: about 3 runs of each sample, 10 to 30 ms a method. Memory: the samples'.
// Status: Planner.MeasuredSpeedsScaleThePlans.
void measure_speeds(std::span<const Method> methods);

// The longest a count may take unless a run says otherwise: a day.
inline constexpr double default_max_seconds = 86400;

// What names a count by residues for its checkpoint: its method and the
// count's identity (ResidueCount::identity), with its residues a group.
struct CountIdentity {
    const char* method;
    std::vector<std::int64_t> words;
    std::size_t residues_per_group;
};

// Where a run keeps the finished groups of its counts by residues
// (--checkpoint), so that a later run of the same query takes them up.
class Checkpoints {
public:
    virtual ~Checkpoints() = default;
    // The groups of query p's count that `identity` names: those an earlier
    // run saved and a place to save more; nothing where the count goes
    // unsaved (what could not be used the checkpoints report themselves).
    // It lives until the count ends.
    virtual std::unique_ptr<SavedGroups> open(const BoardParameters& query,
                                              const CountIdentity& identity) = 0;
};

// What a run asks of the machine (--threads, --max-memory, --max-time,
// --checkpoint): threads and memory never more than this process may use;
// the time as long as it likes (infinity: no limit).
struct MachineSettings {
    unsigned threads = 0;  // 0: available_threads()
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
    double max_seconds = default_max_seconds;
    // Where counts by residues keep their groups as they finish, if anywhere.
    Checkpoints* checkpoints = nullptr;
};

// This process's, as the settings narrow it, and the spread of the job it
// has joined (join_job), if any: the threads asked for, at most the CPUs it
// may run on (available_threads() when none are asked for); the least of
// memory_budget() and the memory asked for; the time asked for; the
// methods' speeds as measure_speeds has found them so far.
// Time: that of memory_budget(), and a few small file reads for the threads
// at the first call. Memory: O(1).
// Status: the caps end to end through --plan: CommandLine.PlanWritesALineForEachQuery,
//         CommandLine.ThreadsStopAtTheProcessCpus, CommandLine.MaxMemoryLowersTheLimitOnly.
Machine this_machine(const MachineSettings& settings = {});

// A count of prime groups as a job is handed it. Its first groups can be
// counted before its bound is found, as one process's threads do: the
// first k groups of bounded(at_least) are those of first_groups(k) for
// every k <= at_least.
struct SpreadCount {
    // The method's number, first in every task (see residue_count_of_task).
    std::int64_t method;
    // How many groups are worth counting while the bound is found (0: none).
    std::size_t early_groups;
    // The count's first `groups` groups alone, without its bound.
    std::function<std::unique_ptr<ResidueCount>(std::size_t groups)> first_groups;
    // The count itself, its bound found, of at least `at_least` groups.
    std::function<std::unique_ptr<ResidueCount>(std::size_t at_least)> bounded;
    // Where its groups are kept across runs, if anywhere: the job counts
    // only those not saved there, and saves each group as it comes in.
    SavedGroups* saved = nullptr;

    // What another process rebuilds `count` from: the method's number, then
    // count.task().
    std::vector<std::int64_t> task_of(const ResidueCount& count) const;
};

// The processes a count of prime groups may spread over: the MPI program's
// ranks, seen from rank 0. The planner knows no more of them than this.
class Job {
public:
    virtual ~Job() = default;
    // Gathered once; processes > 1.
    virtual const Spread& spread() const = 0;
    // The count by its groups, shared among the job's processes (this one's
    // threads among them) and combined here. Returns 0 when `progress` is
    // cancelled. Throws std::bad_alloc when a process ran out of memory,
    // CountFailed when one failed otherwise.
    virtual mpz_class count(const SpreadCount& count, const Progress& progress) = 0;
};

// Thrown by a job's count that could not be finished for a reason other than
// memory: a process of the job ended or could not be reached.
class CountFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes counts planned with this process spread over `job`'s processes, or
// over none again for a null pointer. The job outlives every count.
void join_job(Job* job);

// The count that another process's ResidueCount::task() describes, the
// method's number first; nothing for words that describe no count.
// Time, Memory: those of the method's rebuilding (its primes).
// Status: a task rebuilt and counted (ResidueSweepCount.TasksThatNoCountGivesAreRefused,
//         TallRecurrence.GroupsOfPrimesCombineToTheCountWhereverCounted); the
//         MPI program end to end (Mpi.WritesWhatThePlainProgramWritesOnOneToFourRanks).
std::unique_ptr<ResidueCount> residue_count_of_task(std::span<const std::int64_t> words);

// About log2 of the count from (x, r) to the target, where plain_count does
// not give it: the paths without walls (a sum of products of binomials, by
// its largest term and the width of its peak), and on boards of more rows
// than columns at most what the two-row transfer's largest eigenvalue
// gives. Every method's estimate starts from it.
// @param p, x, r  a count that plain_count does not give.
// Time, Memory: O(1), a few log-gamma functions.
// Status: within 2.5% of the exact count's bits, or 2 log2 n + 8 bits where
//         that is more (small counts by a wall), on boards of more than 50
//         bits either side of as many rows as columns, from corners, walls,
//         the middle and above row 1 (Planner.AnswerSizeIsNearTheCountsOnEitherSideOfSquare).
double estimated_answer_bits(const BoardParameters& p, std::int32_t x, std::int32_t r);

// log2 of the largest eigenvalue of the map across two whole rows of n
// cells (0 below n = 2).
// Time, Memory: O(1). Status: through estimated_answer_bits's test.
double two_row_growth_bits(std::int64_t n);

// Every method that applies to the count from (x, r), each with its
// estimate on `machine`, in the table's order; the sweep always among them.
// A count that plain_count answers gets the sweep alone, at no cost.
// Time: O(1). Memory: a plan a method.
// Status: through plan_count's tests; the estimates against measured peaks,
//         the sweep's rows among them
//         (MemoryEstimate.CoversEachMethodsPeakAndStaysNearIt).
std::vector<Plan> candidate_plans(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                  const Machine& machine);

// The cheapest method that applies to the count from (x, r) and fits the
// machine's capacity, and its estimate; where the cheapest on all the
// machine's threads does not fit, the cheapest that fits of every method on
// every number of threads; where none fits at all, the cheapest of all, or,
// where none fits the memory, the one that needs the least, which refusal()
// then refuses. A count that plain_count answers gets
// the sweep at no cost. A start above row 1 is planned as the same
// count from row 2 or 1 wherever that is exact (move_start_into_row_1_or_2).
// Time: O(threads), a method's estimate for each.
// Status: a table of shapes and the methods they take on a fixed machine
//         (Planner.ChoosesTheCheapestMethodAndRefusesPastCapacity); under
//         memory limits that the fastest method passes, the fastest that
//         fits, on any number of threads, and a refusal naming the least
//         memory (Planner.TakesTheFastestMethodThatFitsTheMemory).
Plan plan_count(const BoardParameters& p, std::int32_t x, std::int32_t r,
                const Machine& machine = this_machine());

// The count from (x, r) by the plan's method.
mpz_class count_by_plan(const Plan& plan, const BoardParameters& p, std::int32_t x, std::int32_t r,
                        const Progress& progress);

// f(p, x, r): the number of move sequences from (x, r) to the target
// (p.c, p.d), as count_sweep defines it, by the cheapest method for the
// board's shape. Exact at any size.
// @param p     any 32-bit values; p.m, p.a and p.b are not read.
// @param x, r  any 32-bit values.
// Time and memory: those of the method chosen (see each method's header).
// Status: equal to the plain recursion on every pair of cells of every board
//         with n in [-1, 6] and rows in [-5, 6]; each method against the
//         sweep on thousands of boards (Planner.StartsAboveRow1CountWhatTheSweepCounts,
//         Methods.*, WideBoard.*, TallRecurrence.*); the whole by fuzzing.
mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Thrown by count_or_refuse for a query beyond capacity.
class QueryRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a plan stays within capacity (refusal() says why it does not),
// and the capacity a plan is held against: the machine's, or for a plan
// spread over a job the memory of its process with the least.
// Time, Memory: O(1). Status: through the refusals
//         (Planner.ChoosesTheCheapestMethodAndRefusesPastCapacity,
//         Planner.SpreadsPrimeGroupsOverAJobWithinItsLeastMemory).
bool fits(const Plan& plan, const Capacity& capacity);
Capacity capacity_for(const Plan& plan, const Machine& machine);

// Why the plan would be refused at `capacity`, every reason, or an empty
// string when it fits: the memory it needs past the capacity, and then the
// time it would take past the capacity's (naming --max-time, which sets
// it), or else what the fastest method within the memory would take where
// that too is past it. Only counts that plain_count cannot answer are ever
// refused.
// Time, Memory: O(1). Status: Planner.RefusalsSayTheirFiguresPlainly.
std::string refusal(const Plan& plan, const Capacity& capacity);

// One line, without a line break, for what counting f(p, p.a, p.b) would
// take on `machine`: "no counting needed: the count is 1" for a count that
// plain_count gives; "wide_board on 3 threads: about 0.2 s and 25 MiB; the
// count has about 60,000 digits" (a count spread over a job's processes: "on
// 60 threads of 4 processes"); or "refused: " and refusal()'s reasons. A
// time of 0.1 s or more by speeds that machine.speeds has not measured ends
// "; the time by the reference machine's speeds, not measured here".
// Time, Memory: O(1).
// Status: Planner.SummariesNameMethodThreadsAndFigures on a fixed machine;
//         CommandLine.PlanWritesALineForEachQuery end to end.
std::string plan_summary(const BoardParameters& p, const Machine& machine);
// The same line for `plan`, made for p on `machine`.
std::string plan_summary(const BoardParameters& p, const Plan& plan, const Machine& machine);

// The line of plan_summary for f(p, p.a, p.b) as count_or_refuse would plan
// it on this_machine(settings): a plan past a second has the speeds of
// every method that could count it measured first (measure_speeds, once a
// run), so that its time is this machine's.
// Time: O(threads) estimates, and the first time a plan passes a second, the
//       samples of the methods that apply (about 10 to 30 ms each, a few
//       tenths of a second at most). Memory: the samples'.
// Status: CommandLine.PlanWritesALineForEachQuery (measured and not);
//         against counts timed on 1 to 15 threads (bench/plan_accuracy.py).
std::string measured_plan_summary(const BoardParameters& p, const MachineSettings& settings);

// A query's count and the threads of this process its plan used: what its
// decimal text may use too (a count moved to one thread for its memory
// converts on one).
struct Counted {
    mpz_class count;
    unsigned threads = 1;
};

// f(p, p.a, p.b), or QueryRefused when its plan exceeds the capacity of
// this_machine(settings). `progress` hears the plan's seconds (expect) as a
// count that plain_count cannot give starts, then how far it has got.
// Status: the threads through --plan and counts on one thread for memory
//         (CommandLine.MaxMemoryLowersTheLimitOnly, Planner tests).
Counted count_or_refuse(const BoardParameters& p, const Progress& progress,
                        const MachineSettings& settings = {});

}  // namespace brickpaths
