#include "planner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board.hpp"
#include "far_from_walls.hpp"
#include "long_rows.hpp"
#include "memory_budget.hpp"
#include "sweep.hpp"
#include "whole_rows.hpp"

namespace brickpaths {

namespace {

// Seconds per unit of work, measured with make bench on the machine of
// bench/RESULTS.md: a cell-limb of the sweep, a limb-multiplication step
// (L^1.6 for Karatsuba and Toom sizes) of the polynomial middle, and a limb
// times its log of the recurrence's FFT-sized products.
constexpr double sweep_cell_limb = 0.6e-9;
constexpr double long_rows_limb_step = 1.0e-10;
constexpr double whole_rows_limb_log = 5.0e-8;

// Rows longer than this many times the rows to go take the polynomial middle.
constexpr std::int64_t long_row_factor = 16;
constexpr std::int64_t long_rows_most = 20000;
constexpr std::int64_t whole_rows_widest = 40;

// Whether a start in row 0 or below it provably reaches the target: in rows
// from 0 on the corridor is exact and its ends move in step, so it reaches
// the target when both its first and its last rows hold cells.
bool reaches_target(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    if (r < 0 || r > p.d || x < 1 || x > row_length(p.n, r)) return false;
    if (p.c < 1 || p.c > row_length(p.n, p.d)) return false;
    if (Corridor(p.n, x, r, p.c, p.d).span().empty()) return false;
    const std::int64_t lo = std::max<std::int64_t>(1, x - (offset_prefix(p.d) - offset_prefix(r)));
    return lo <= p.c;
}

std::string about(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

}  // namespace

Plan plan_count(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    Plan plan;
    const std::int64_t rows = std::int64_t{p.d} - r;
    if (rows <= 0 || x < 1 || x > row_length(p.n, r)) return plan;
    const Span first = Corridor(p.n, x, r, p.c, p.d).span();
    if (first.empty()) return plan;
    const std::int64_t last_lo = std::max<std::int64_t>(1, x - (rows + 1) / 2);
    const std::int64_t last_width =
        std::max<std::int64_t>(0, std::min<std::int64_t>(row_length(p.n, p.d), p.c) - last_lo + 1);
    const double width = static_cast<double>(std::max(first.size(), last_width));
    const auto row_count = static_cast<double>(rows);

    // A count over R rows of width w grows by about log2(w / R) + 2.4 bits a
    // row while R <= w (paths choose where to go down: about (w / R)^R e^R
    // 2^R of them), and by at most 2 bits a row once the rows outnumber the
    // columns (the growth of the two-row transfer's largest eigenvalue).
    const double bits_per_row =
        row_count <= width ? std::log2(width / row_count) + 2.44 : 2.0;
    plan.answer_bits = std::max(1.0, row_count * bits_per_row);
    const double limbs = plan.answer_bits / 64;

    const double cells = row_count * (static_cast<double>(first.size()) + static_cast<double>(last_width)) / 2;
    plan.seconds = cells * (limbs / 2 + 1) * sweep_cell_limb;

    if (rows <= long_rows_most && first.size() > long_row_factor * rows + 1024) {
        const double seconds = row_count * row_count * std::pow(limbs + 1, 1.6) * long_rows_limb_step;
        if (seconds < plan.seconds) plan = {Method::long_rows, plan.answer_bits, seconds};
    }
    if (walls_out_of_reach(p, x, r)) {
        // R + 1 products of numbers of the answer's size.
        const double seconds = (row_count + 1) * std::pow(limbs + 1, 1.6) * long_rows_limb_step;
        if (seconds < plan.seconds) plan = {Method::far_from_walls, plan.answer_bits, seconds};
    }
    if (p.n >= 2 && p.n <= whole_rows_widest && rows > 4 * std::int64_t{p.n} + 16) {
        const double n = p.n;
        const double product_limbs = limbs * n + 1;
        const double seconds = n * n * n * n * 1e-7 +
                               product_limbs * std::log2(product_limbs + 1) * whole_rows_limb_log;
        if (seconds < plan.seconds) plan = {Method::whole_rows, plan.answer_bits, seconds};
    }
    return plan;
}

mpz_class count_by_plan(const Plan& plan, const BoardParameters& p, std::int32_t x, std::int32_t r,
                        const Progress& progress) {
    switch (plan.method) {
    case Method::long_rows:
        if (auto count = count_long_rows(p, x, r, 16, progress)) return *count;
        break;
    case Method::whole_rows:
        if (auto count = count_whole_rows(p, x, r, 0, progress)) return *count;
        break;
    case Method::far_from_walls:
        if (auto count = count_far_from_walls(p, x, r)) return *count;
        break;
    case Method::sweep:
        break;
    }
    return count_sweep(p, x, r, progress);
}

mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return count_by_plan(plan_count(p, x, r), p, x, r);
}

mpz_class count_or_refuse(const BoardParameters& p, const Progress& progress) {
    const Plan plan = plan_count(p, p.a, p.b);
    // Refused only where the count is surely not 0, so that no answer changes.
    if (reaches_target(p, p.a, p.b)) {
        const double digits = plan.answer_bits * 0.30103;
        if (plan.answer_bits / 8 > static_cast<double>(detail::physical_memory()) / 4) {
            throw QueryRefused("its count of about " + about(digits) +
                               " digits would not fit in this machine's memory");
        }
        if (plan.seconds > 86400) {
            throw QueryRefused("counting it would take about " + about(plan.seconds / 3600) +
                               " hours (its count has about " + about(digits) + " digits)");
        }
    }
    // Counts of a few seconds or less pass without a word.
    static const Progress silent;
    return count_by_plan(plan, p, p.a, p.b, plan.seconds > 3 ? progress : silent);
}

}  // namespace brickpaths
