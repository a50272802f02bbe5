// Choosing how to count a query, and whether to count it at all, from the
// board's shape alone: one table of methods and one loop over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "board.hpp"
#include "progress.hpp"

namespace brickpaths {

// Every way of counting, one name each: the file src/<name>.cpp holds
// count_<name>, and the table in planner.cpp says when each applies and
// what it costs.
enum class Method {
    sweep,           // row by row over the corridor
    long_rows,       // polynomial middles of rows far longer than the rows to go
    whole_rows,      // the recurrence through the whole rows of a narrow board
    far_from_walls,  // a sum of binomials, where no path comes near a wall
    wide_board,      // first passages through the walls, where 2n > rows to go
    residue_sweep,   // the sweep modulo many primes at once, on every core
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
    unsigned threads = 1;    // it keeps busy at most
    // The seconds of the fastest method within the machine's memory, where
    // one is; a refusal for memory says what counting in that memory takes.
    double seconds_in_memory = std::numeric_limits<double>::infinity();
};

// The most a query may take before it is refused.
struct Capacity {
    double bytes;
    double seconds;
};

// What a count is planned for.
struct Machine {
    unsigned threads;
    Capacity capacity;
};

// What a run asks of the machine (--threads, --max-memory), never more than
// this process may use.
struct MachineSettings {
    unsigned threads = 0;  // 0: available_threads()
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// This process's, as the settings narrow it, and a day: the threads asked
// for, at most the CPUs it may run on (available_threads() when none are
// asked for); the least of memory_budget() and the memory asked for.
// Time: that of memory_budget(), and a few small file reads for the threads
// at the first call. Status: the caps tested end to end through --plan.
Machine this_machine(const MachineSettings& settings = {});

// Every method that applies to the count from (x, r), each with its
// estimate on `machine`, in the table's order; the sweep always among them.
// A count that plain_count answers gets the sweep alone, at no cost.
// Time: O(1). Memory: a plan a method.
// Status: through plan_count's tests; the estimates against measured peaks
//         in tests/memory_estimate_test.cpp.
std::vector<Plan> candidate_plans(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                  const Machine& machine);

// The cheapest method that applies to the count from (x, r) and fits the
// machine's capacity, and its estimate; where none fits on all the
// machine's threads, the cheapest that fits on one; where none fits at all,
// the cheapest of all, which refusal() then refuses. A count that plain_count answers gets
// the sweep at no cost.
// Time: O(1).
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
//         sweep on thousands of boards; the whole by fuzzing.
mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Thrown by count_or_refuse for a query beyond capacity.
class QueryRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the plan would be refused at `capacity`, every reason, or an empty
// string when it fits: the memory it needs past the capacity, and then the
// time it would take past a day, or else what the fastest method within the
// memory would take where that too is past a day. Only counts that
// plain_count cannot answer are ever refused.
// Time, Memory: O(1). Status: its texts tested on given plans.
std::string refusal(const Plan& plan, const Capacity& capacity);

// One line, without a line break, for what counting f(p, p.a, p.b) would
// take on `machine`: "no counting needed: the count is 1" for a count that
// plain_count gives; "wide_board on 3 threads: about 0.2 s and 25 MiB; the
// count has about 60,000 digits"; or "refused: " and refusal()'s reasons.
// Time, Memory: O(1).
// Status: tested on a fixed machine, and end to end through --plan.
std::string plan_summary(const BoardParameters& p, const Machine& machine);

// f(p, p.a, p.b), or QueryRefused when its plan exceeds the capacity of
// this_machine(settings). `progress` hears the plan's seconds (expect) as a
// count that plain_count cannot give starts, then how far it has got.
mpz_class count_or_refuse(const BoardParameters& p, const Progress& progress,
                          const MachineSettings& settings = {});

}  // namespace brickpaths
