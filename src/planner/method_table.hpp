// The planner's table of counting methods: a row a method, pointing at
// where it applies, what it costs and its count, each in the method's own
// folder; and the rows of the methods made of prime groups, which a job can
// spread. Adding a method is its folder, a row here and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/method_cost.hpp"
#include "methods/residue_count.hpp"
#include "planner/planner.hpp"

namespace brickpaths {

// One row of the table: where the method applies, what it costs there, and
// the count by it, each in the method's own file. A count is asked only
// where its method applies; a count that nonetheless gives nothing was
// cancelled, and a cancelled count's value is never read.
struct MethodRow {
    Method method;
    const char* name;
    unsigned most_threads;  // it keeps busy; 0: all the machine has
    // A board whose count by the method takes a few milliseconds on one
    // thread, from (a, b), and the seconds it took on the machine of
    // machine_speeds.hpp (pinned to one core, the least of 7 runs, within 2%
    // from run to run and core to core): how fast this machine runs the
    // method.
    BoardParameters sample;
    double sample_seconds;
    bool (*applies)(const BoardParameters&, std::int32_t, std::int32_t);
    Cost (*cost)(const Shape&);
    mpz_class (*count)(const BoardParameters&, std::int32_t, std::int32_t, const Progress&,
                       unsigned threads);
};
// Every method, in the order of Method.
std::span<const MethodRow> method_table();

// The row of `method`.
const MethodRow& row_of(Method method);

// The methods made of prime groups, as counts that a job can spread: each
// made here with its bound found, for a job of `threads` threads in all, and
// rebuilt in another process from its task. Adding such a method is its
// ResidueCount adapter and one row here.
struct ResidueMethod {
    Method method;
    // The count from (x, r), its bound found, of at least `at_least` groups.
    std::unique_ptr<ResidueCount> (*bounded)(const BoardParameters&, std::int32_t x, std::int32_t r,
                                             unsigned threads, std::size_t at_least);
    // Its first `groups` groups alone, and how many of them `threads`
    // threads should count while the bound is found (0 where none should: a
    // method whose groups depend on its bound gives 0 always, and its
    // first_groups is then never called).
    std::unique_ptr<ResidueCount> (*first_groups)(const BoardParameters&, std::int32_t x,
                                                  std::int32_t r, std::size_t groups);
    std::size_t (*early_groups)(const BoardParameters&, std::int32_t x, std::int32_t r,
                                unsigned threads);
    std::unique_ptr<ResidueCount> (*from_task)(std::span<const std::int64_t> words);
};
std::span<const ResidueMethod> residue_method_table();

// The row of `method`, nullptr for a method not made of prime groups.
const ResidueMethod* residue_method(Method method);

}  // namespace brickpaths
