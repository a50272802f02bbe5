// This file is compiled with -frounding-math: without it the compiler may
// assume round-to-nearest, fold or reorder the additions below, and the
// upward rounding that makes every cell an upper bound would be lost.
#include "answer_bound.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "memory_budget.hpp"

#pragma STDC FENV_ACCESS ON

namespace brickpaths {

namespace {

// Each row is scaled by a power of two that brings its largest cell to about
// 2^top<Real>. Within one row counts can differ by more than a double's range (on
// a wide board the cells near the start's wall count far fewer paths than
// those near the target); a cell rounded up to the least double is a bound
// far above its count, which can swamp the target's after enough rows, so
// the scale keeps as much of the range below the largest cell as it can.
// The next row's cells are at most 2 x width (< 2^34) times this row's
// largest, so nothing overflows.
template <class Real>
constexpr int top = std::numeric_limits<Real>::max_exponent - 44;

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

constexpr std::int64_t padding = row_padding;

// Fills count cells: out[i] = out[i - 1] + (in[i - 1] + in[i]) x factor with
// out[-1] = 0, where in points at the cell above read first by out[0]. One
// running sum would wait on each add in turn, so the row is cut in four parts
// summed side by side, each part then raised by the last cell of the part
// before. Rounded upward, each sum, product and raise is at least its exact
// value, so every cell still bounds its count. Returns the last cell, the
// row's largest (each cell adds nonnegative terms to its left neighbour).
template <class Real>
Real fill_row(const Real* in, Real* out, std::size_t count, Real factor) {
    constexpr std::size_t parts = 4;
    const std::size_t part = count / parts;
    Real sums[parts] = {};
    for (std::size_t i = 0; i < part; ++i) {
        for (std::size_t j = 0; j < parts; ++j) {
            const std::size_t at = j * part + i;
            sums[j] = sums[j] + (in[at] + in[at + 1]) * factor;
            out[at] = sums[j];
        }
    }
    Real& last = sums[parts - 1];
    for (std::size_t at = parts * part; at < count; ++at) {
        last = last + (in[at] + in[at + 1]) * factor;
        out[at] = last;
    }
    for (std::size_t j = 1; j < parts && part > 0; ++j) {
        const Real raise = out[j * part - 1];
        const std::size_t end = j + 1 < parts ? (j + 1) * part : count;
        for (std::size_t at = j * part; at < end; ++at) out[at] = out[at] + raise;
    }
    return count == 0 ? Real{0} : out[count - 1];
}

template <class Real>
CorridorBound bound_in(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    CorridorBound bound;
    if (x <= 0 || x > row_length(p.n, r) || r > p.d) return bound;

    const UpwardRounding upward;
    std::int64_t scaled = 0;  // cells are counts times 2^-scaled

    Corridor corridor(p.n, x, r, p.c, p.d);
    Span span = corridor.span();
    auto reset = [](std::vector<Real>& row, Span s) {
        const auto size = static_cast<std::size_t>(s.size() + 2 * padding);
        refuse_if_rows_cannot_fit(size, sizeof(Real));
        row.assign(size, Real{0});
    };
    std::vector<Real> above;
    std::vector<Real> row;
    reset(above, span);
    for (std::int64_t i = 0; i < span.size(); ++i) above[static_cast<std::size_t>(i + padding)] = 1;
    Real largest = 1;
    bound.cells = static_cast<std::uint64_t>(span.size());
    bound.widest = span.size();

    while (corridor.row() < p.d && !span.empty()) {
        const std::int64_t s = row_offset(corridor.row());
        corridor.step();
        const Span next = corridor.span();
        if (next.empty()) return bound;
        reset(row, next);
        // The largest cell below 2^exponent now, below 2^(exponent + 34)
        // in the next row; scaled by 2^shift it ends near 2^top.
        int exponent = 0;
        std::frexp(largest, &exponent);
        const int shift = largest == 0 ? 0 : top<Real> - 34 - exponent;
        scaled -= shift;
        // Cell y reads cells y + s - 1 and y + s above, at most one column
        // left of the row above and two right of it: inside the padding.
        const std::int64_t from = next.lo + s - 1 - span.lo + padding;
        largest = fill_row(above.data() + from, row.data() + padding,
                           static_cast<std::size_t>(next.size()), std::ldexp(Real{1}, shift));
        // The row's first cell is its least, and no corridor cell counts 0:
        // a first cell below the normal range has lost precision, and others
        // may have.
        bound.lossy |= row[padding] < std::numeric_limits<Real>::min();
        bound.cells += static_cast<std::uint64_t>(next.size());
        bound.widest = std::max(bound.widest, next.size());
        std::swap(above, row);
        span = next;
    }
    if (corridor.row() != p.d || !span.contains(p.c)) return bound;
    const Real target = above[static_cast<std::size_t>(p.c - span.lo + padding)];
    if (target == 0) return bound;
    int exponent = 0;
    std::frexp(target, &exponent);  // target < 2^exponent, exactly
    bound.bits = static_cast<std::size_t>(exponent + scaled);
    return bound;
}

}  // namespace

CorridorBound answer_bound(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return bound_in<double>(p, x, r);
}

CorridorBound answer_bound_wide(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return bound_in<long double>(p, x, r);
}

}  // namespace brickpaths
