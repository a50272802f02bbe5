// This file is compiled with -frounding-math: without it the compiler may
// assume round-to-nearest, fold or reorder the additions below, and the
// upward rounding that makes every cell an upper bound would be lost.
#include "answer_bound.hpp"

#include <cfenv>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "memory_budget.hpp"

#pragma STDC FENV_ACCESS ON

namespace brickpaths {

namespace {

// Rows are scaled down by 2^-scale_step once a cell passes 2^scale_above. A
// row's cells grow by at most a factor of 2 x its width over the row above
// (width < 2^33), so from below 2^scale_above nothing reaches 2^1024.
constexpr int scale_above = 900;
constexpr int scale_step = 700;

// Restores the caller's rounding mode on every way out.
class UpwardRounding {
public:
    UpwardRounding() : saved_(std::fegetround()) { std::fesetround(FE_UPWARD); }
    ~UpwardRounding() { std::fesetround(saved_); }
    UpwardRounding(const UpwardRounding&) = delete;
    UpwardRounding& operator=(const UpwardRounding&) = delete;

private:
    int saved_;
};

constexpr int padding = 2;

}  // namespace

CorridorBound answer_bound(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    CorridorBound bound;
    if (x <= 0 || x > row_length(p.n, r) || r > p.d) return bound;

    const UpwardRounding upward;
    const double shrink = std::ldexp(1.0, -scale_step);
    const double large = std::ldexp(1.0, scale_above);
    std::int64_t scaled = 0;  // cells are counts times 2^-scaled

    Corridor corridor(p.n, x, r, p.c, p.d);
    Span span = corridor.span();
    auto reset = [](std::vector<double>& row, Span s) {
        const auto size = static_cast<std::size_t>(s.size() + 2 * padding);
        detail::refuse_if_rows_cannot_fit(size, sizeof(double));
        row.assign(size, 0.0);
    };
    std::vector<double> above;
    std::vector<double> row;
    reset(above, span);
    for (std::int64_t i = 0; i < span.size(); ++i) above[static_cast<std::size_t>(i + padding)] = 1;
    bound.cells = static_cast<std::uint64_t>(span.size());
    bound.widest = span.size();

    while (corridor.row() < p.d && !span.empty()) {
        const std::int64_t s = row_offset(corridor.row());
        corridor.step();
        const Span next = corridor.span();
        if (next.empty()) return bound;
        reset(row, next);
        // Cell y reads cells y + s - 1 and y + s above, at most one column
        // left of the row above and two right of it: inside the padding.
        const std::int64_t shift = next.lo + s - 1 - span.lo + padding;
        double left = 0;
        double largest = 0;
        for (std::int64_t i = 0; i < next.size(); ++i) {
            const auto from = static_cast<std::size_t>(shift + i);
            left = left + (above[from] + above[from + 1]);
            row[static_cast<std::size_t>(i + padding)] = left;
            largest = std::fmax(largest, left);
        }
        if (largest > large) {
            for (double& cell : row) cell = cell * shrink;
            scaled += scale_step;
        }
        bound.cells += static_cast<std::uint64_t>(next.size());
        bound.widest = std::max(bound.widest, next.size());
        std::swap(above, row);
        span = next;
    }
    if (corridor.row() != p.d || !span.contains(p.c)) return bound;
    const double target = above[static_cast<std::size_t>(p.c - span.lo + padding)];
    if (target == 0) return bound;
    int exponent = 0;
    std::frexp(target, &exponent);  // target < 2^exponent, exactly
    bound.bits = static_cast<std::size_t>(exponent + scaled);
    return bound;
}

}  // namespace brickpaths
