/*
 * Binds each counting method to the functions that judge, price and run it, so that a caller can
 * go over the methods as data instead of naming them. One table pairs a method with its test of
 * whether it applies, its cost estimate and a lambda that runs the count; a second, shorter one
 * holds the ways to build a ResidueCount for the methods that have one. Both are constant and are
 * handed out only as spans, references or pointers into them. The first is indexed by the method's
 * number, which a compile-time check makes sound, and the second is searched.
 */
#include "planner/method_table.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

#include "methods/far_from_walls/far_from_walls.hpp"
#include "methods/long_rows/long_rows.hpp"
#include "methods/residue_sweep/residue_sweep.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/tall_recurrence/tall_recurrence.hpp"
#include "methods/whole_rows/whole_rows.hpp"
#include "methods/wide_board/wide_board.hpp"

namespace brickpaths {

namespace {

// An empty result comes out as 0, which a caller cannot tell from a count that is 0. The value is
// moved out, so a large number's limbs are not copied.
mpz_class counted(std::optional<mpz_class> count) {
    return count ? *std::move(count) : mpz_class(0);
}

// The sweep's test: it accepts any query, so the table has a method for every board.
bool everywhere(const BoardParameters&, std::int32_t, std::int32_t) { return true; }

// The lambdas give all methods one signature, and each drops the arguments its method does not
// take. The number after the name is 1 in the rows whose lambda ignores the thread count and 0 in
// those that pass it on.
constexpr MethodRow methods[] = {
    {Method::sweep,
     "sweep",
     1,
     {300, 0, 1, 1, 150, 1500},
     0.0134,
     everywhere,
     sweep_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress,
        unsigned) { return count_sweep(p, x, r, progress); }},
    {Method::long_rows,
     "long_rows",
     1,
     {1000000, 0, 1, 1, 500000, 200},
     0.0115,
     long_rows_applies,
     long_rows_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress,
        unsigned) { return counted(count_long_rows(p, x, r, progress)); }},
    {Method::whole_rows,
     "whole_rows",
     0,
     {10, 0, 1, 1, 1, 100000},
     0.0122,
     whole_rows_applies,
     whole_rows_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress,
        unsigned threads) { return counted(count_whole_rows(p, x, r, 0, progress, threads)); }},
    {Method::far_from_walls,
     "far_from_walls",
     1,
     {2000000000, 0, 1000000000, 1, 1000000000, 6000},
     0.0114,
     far_from_walls_applies,
     far_from_walls_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress&, unsigned) {
         // Takes no Progress, so this method neither reports through it nor sees a cancellation.
         return counted(count_far_from_walls(p, x, r));
     }},
    {Method::wide_board,
     "wide_board",
     0,
     {100000, 0, 1, 1, 50000, 3000},
     0.0219,
     wide_board_applies,
     wide_board_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress,
        unsigned threads) { return count_wide_board(p, x, r, progress, threads); }},
    {Method::residue_sweep,
     "residue_sweep",
     0,
     {300, 0, 1, 1, 150, 1000},
     0.00585,
     residue_sweep_applies,
     residue_sweep_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress,
        unsigned threads) { return count_residue_sweep(p, x, r, progress, threads); }},
    {Method::tall_recurrence,
     "tall_recurrence",
     0,
     {300, 0, 1, 1, 299, 3000},
     0.024,
     tall_recurrence_applies,
     tall_recurrence_cost,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, const Progress& progress,
        unsigned threads) { return counted(count_tall_recurrence(p, x, r, progress, threads)); }},
};
// Found by search, so the order of these rows is free. The lambdas spell out their return type
// because each builds a different class, and all must come back as a pointer to the common
// ResidueCount.
constexpr ResidueMethod residue_methods[] = {
    {Method::residue_sweep,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, unsigned threads,
        std::size_t at_least) -> std::unique_ptr<ResidueCount> {
         return ResidueSweepCount::bounded(p, x, r, threads, at_least);
     },
     [](const BoardParameters& p, std::int32_t x, std::int32_t r,
        std::size_t groups) -> std::unique_ptr<ResidueCount> {
         return std::make_unique<ResidueSweepCount>(p, x, r, groups);
     },
     ResidueSweepCount::early_groups,
     [](std::span<const std::int64_t> words) -> std::unique_ptr<ResidueCount> {
         return ResidueSweepCount::from_task(words);
     }},
    {Method::tall_recurrence,
     [](const BoardParameters& p, std::int32_t x, std::int32_t r, unsigned,
        std::size_t at_least) -> std::unique_ptr<ResidueCount> {
         // The thread count is dropped here, while the residue sweep's bound takes it.
         return TallRecurrenceCount::bounded(p, x, r, at_least);
     },
     // Its first groups are not counted before the bound (early_groups 0).
     [](const BoardParameters& p, std::int32_t x, std::int32_t r,
        std::size_t groups) -> std::unique_ptr<ResidueCount> {
         return std::make_unique<TallRecurrenceCount>(p, x, r, groups);
     },
     [](const BoardParameters&, std::int32_t, std::int32_t, unsigned) -> std::size_t { return 0; },
     [](std::span<const std::int64_t> words) -> std::unique_ptr<ResidueCount> {
         return TallRecurrenceCount::from_task(words);
     }},
};
}  // namespace

// One row a method, in the order of Method, so that a method's row is its
// number's: a method added to the enum without its row, or a row out of
// place, stops the build here.
constexpr bool one_row_a_method_in_order() {
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        if (static_cast<std::size_t>(methods[i].method) != i) return false;
    }
    // The loop alone would miss a row left off the end: without the last of the seven, rows 0 to 5
    // still match their numbers, and only the sizes differ.
    return std::size(methods) == method_count;
}
static_assert(one_row_a_method_in_order());

// The span views a static array, so it stays valid for the whole run.
std::span<const MethodRow> method_table() { return methods; }

// No range check: the value must be one of the enumerators. whole_rows, for example, is number 2
// and so gets methods[2].
const MethodRow& row_of(Method method) { return methods[static_cast<std::size_t>(method)]; }

std::span<const ResidueMethod> residue_method_table() { return residue_methods; }

// Null for a method without a row here, such as long_rows, so the result must be tested before
// use.
const ResidueMethod* residue_method(Method method) {
    for (const ResidueMethod& row : residue_methods) {
        if (row.method == method) return &row;
    }
    return nullptr;
}

}  // namespace brickpaths
