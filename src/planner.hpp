// Choosing how to count a query, and whether to count it at all, from the
// board's shape alone.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gmpxx.h>

#include "board.hpp"
#include "progress.hpp"

namespace brickpaths {

enum class Method {
    sweep,       // row by row over the corridor
    long_rows,   // polynomial middles of rows far longer than the rows to go
    whole_rows,  // the recurrence through the whole rows of a narrow board
    far_from_walls,  // a sum of binomials, where no path comes near a wall
};

// What counting a query should take. The figures are estimates from the
// shape (rows, corridor width) and this machine's measured speeds (see
// bench/RESULTS.md), good to a small factor.
struct Plan {
    Method method = Method::sweep;
    double answer_bits = 0;  // about log2 of the count
    double seconds = 0;      // by the chosen method
};

// The cheapest method that applies to f(p, x, r), and its estimate.
// Time: O(1).
Plan plan_count(const BoardParameters& p, std::int32_t x, std::int32_t r);

// f(p, x, r) by the plan's method (by the sweep where that method finds it
// does not apply after all).
mpz_class count_by_plan(const Plan& plan, const BoardParameters& p, std::int32_t x, std::int32_t r,
                        const Progress& progress = {});

// f(p, x, r): the count from (x, r) to the target, as count_sweep defines
// it, by the cheapest method for the board's shape. Exact at any size.
// @param p     any 32-bit values; p.m, p.a and p.b are not read.
// @param x, r  any 32-bit values.
// Time and memory: those of the method chosen (see each method's header).
// Status: equal to the plain recursion on every pair of cells of every board
//         with n in [-1, 6] and rows in [-5, 6]; each method against the
//         sweep on thousands of boards; the whole by fuzzing.
mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r);

// Thrown by count_or_refuse for a query beyond this machine's capacity.
class QueryRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// f(p, p.a, p.b) by the plan's method, or QueryRefused when the answer would
// not fit in a quarter of physical memory or the count would take more than
// a day. `progress` hears how far the count has got.
mpz_class count_or_refuse(const BoardParameters& p, const Progress& progress);

}  // namespace brickpaths
