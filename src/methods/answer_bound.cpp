// This file is compiled with -frounding-math: without it the compiler may
// assume round-to-nearest, fold or reorder the additions below, and the
// upward rounding that makes every cell an upper bound would be lost.
#include "methods/answer_bound.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "machine/memory_budget.hpp"

// GCC takes -frounding-math for this and warns of the pragma it ignores.
#if defined(__clang__)
#pragma STDC FENV_ACCESS ON
#endif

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

// The rows of the corridor from the start down to `last_row` (at most the
// target's), each cell rounded upward so that it bounds its count: the last
// row's cells over its span, padded, as counts times 2^scaled.
template <class Real>
struct SweptRows {
    std::vector<Real> cells;  // the last row's span, `padding` zeros on each side
    Span span{1, 0};
    std::int64_t row = 0;
    std::int64_t scaled = 0;
    CorridorBound tally;  // cells swept, the widest row and lossy; bits unset
};

template <class Real>
SweptRows<Real> sweep_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                           std::int64_t last_row) {
    SweptRows<Real> out;
    if (x <= 0 || x > row_length(p.n, r) || r > last_row) return out;

    const UpwardRounding upward;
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
    out.tally.cells = static_cast<std::uint64_t>(span.size());
    out.tally.widest = span.size();

    while (corridor.row() < last_row && !span.empty()) {
        const std::int64_t s = row_offset(corridor.row());
        corridor.step();
        const Span next = corridor.span();
        if (next.empty()) {
            span = next;
            break;
        }
        reset(row, next);
        // The largest cell below 2^exponent now, below 2^(exponent + 34)
        // in the next row; scaled by 2^shift it ends near 2^top.
        int exponent = 0;
        std::frexp(largest, &exponent);
        const int shift = largest == 0 ? 0 : top<Real> - 34 - exponent;
        out.scaled -= shift;
        // Cell y reads cells y + s - 1 and y + s above, at most one column
        // left of the row above and two right of it: inside the padding.
        const std::int64_t from = next.lo + s - 1 - span.lo + padding;
        largest = fill_row(above.data() + from, row.data() + padding,
                           static_cast<std::size_t>(next.size()), std::ldexp(Real{1}, shift));
        // The row's first cell is its least, and no corridor cell counts 0:
        // a first cell below the normal range has lost precision, and others
        // may have.
        out.tally.lossy |= row[padding] < std::numeric_limits<Real>::min();
        out.tally.cells += static_cast<std::uint64_t>(next.size());
        out.tally.widest = std::max(out.tally.widest, next.size());
        std::swap(above, row);
        span = next;
    }
    out.cells = std::move(above);
    out.span = span;
    out.row = corridor.row();
    return out;
}

template <class Real>
CorridorBound bound_in(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    const SweptRows<Real> swept = sweep_rows<Real>(p, x, r, p.d);
    CorridorBound bound = swept.tally;
    if (swept.row != p.d || !swept.span.contains(p.c)) return bound;
    const Real target = swept.cells[static_cast<std::size_t>(p.c - swept.span.lo + padding)];
    if (target == 0) return bound;
    int exponent = 0;
    std::frexp(target, &exponent);  // target < 2^exponent, exactly
    bound.bits = static_cast<std::size_t>(exponent + swept.scaled);
    return bound;
}

// A nonnegative number as mantissa 2^exponent, the mantissa kept in [1/2,
// 1) (or 0) by exact rescalings, for products of more factors below one
// than a double's range holds. Sums and maxima of such numbers round
// upward as the rest of the bound does (a term shifted below the least
// subnormal stays at it).
struct Scaled {
    double mantissa = 0;
    std::int64_t exponent = 0;
    Scaled normalized() const {
        if (mantissa == 0 || !std::isfinite(mantissa)) return *this;
        int shift = 0;
        const double m = std::frexp(mantissa, &shift);
        return {m, exponent + shift};
    }
};

// The larger of two normalized numbers.
Scaled larger(const Scaled& x, const Scaled& y) {
    if (x.mantissa == 0) return y;
    if (y.mantissa == 0) return x;
    if (x.exponent != y.exponent) return x.exponent > y.exponent ? x : y;
    return x.mantissa >= y.mantissa ? x : y;
}

// x + y of two normalized numbers, rounded upward, normalized.
Scaled plus(const Scaled& x, const Scaled& y) {
    if (x.mantissa == 0) return y;
    if (y.mantissa == 0) return x;
    const Scaled& big = x.exponent >= y.exponent ? x : y;
    const Scaled& small = x.exponent >= y.exponent ? y : x;
    const std::int64_t gap = std::min<std::int64_t>(big.exponent - small.exponent, 2000);
    return Scaled{big.mantissa + std::ldexp(small.mantissa, static_cast<int>(-gap)), big.exponent}
        .normalized();
}

// Shooting along the columns of an odd row and the even row below it at
// z: from W_0 = V_0 = 0 and W_1 = 1, W_(i+1) and V_i follow from the two
// rows' recurrences W_i - W_(i-1) = z (V_(i-1) + V_i) and V_i - V_(i-1) =
// W_i + W_(i+1) (see DESIGN.md). The state is rescaled by powers of two
// (which keep every sign) and, where `scale` is given, times it each column.
struct Shooting {
    double z;
    double w_before = 0, w = 1, v_before = 0;
    void step(double scale) {
        const double w_next = (-w_before + (1 - z) * w - 2 * z * v_before) / z * scale;
        const double v = (w - w_before - z * v_before) / z * scale;
        w_before = w * scale;
        w = w_next;
        v_before = v;
    }
    // Divides the state by a power of two near its largest entry; returns
    // that power's exponent.
    int renormalize() {
        int exponent = 0;
        std::frexp(std::max({std::abs(w_before), std::abs(w), std::abs(v_before)}), &exponent);
        w_before = std::ldexp(w_before, -exponent);
        w = std::ldexp(w, -exponent);
        v_before = std::ldexp(v_before, -exponent);
        return exponent;
    }
};

// Whether W_1, ..., W_n and V_n at z are all positive: exactly when z lies
// below the least root z1 of det(I - zT), since the sign changes along them
// count the roots below z (as a Sturm sequence does). And the mean growth
// of the state, in bits a column.
struct ShotAt {
    bool positive;
    double bits_per_column;
};
ShotAt shoot(std::int64_t n, double z) {
    Shooting state{z};
    std::int64_t bits = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        state.step(1);
        // A column multiplies the state by less than 2^5: rescaled every
        // 32 columns it stays far inside a double's range.
        if (i % 32 == 0) bits += state.renormalize();
        if (!((i < n ? state.w : state.v_before) > 0)) return {false, 0};
    }
    bits += state.renormalize();
    return {true, static_cast<double>(bits) / static_cast<double>(n)};
}

// The least root of det(I - zT) by bisection, from below: the largest z
// found where the shooting stays positive, and its growth.
std::optional<std::pair<double, double>> perron_point(std::int64_t n) {
    // T's largest eigenvalue lies in [3, 16) for every n >= 2 (3 at n = 2,
    // rising towards about 11.09).
    double below = 1.0 / 16;
    double above = 1.0 / 2;
    ShotAt low = shoot(n, below);
    if (!low.positive || shoot(n, above).positive) return std::nullopt;
    while (true) {
        const double middle = (below + above) / 2;
        if (middle <= below || middle >= above) break;
        const ShotAt at = shoot(n, middle);
        if (at.positive) {
            below = middle;
            low = at;
        } else {
            above = middle;
        }
    }
    return std::pair{below, low.bits_per_column};
}

}  // namespace

CorridorBound answer_bound(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return bound_in<double>(p, x, r);
}

CorridorBound answer_bound_wide(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return bound_in<long double>(p, x, r);
}

std::optional<CorridorBound> transfer_bound(const BoardParameters& p, std::int32_t x,
                                            std::int32_t r) {
    const std::int64_t n = p.n;
    if (n < 2 || p.d < 1) return std::nullopt;
    // The first odd row from max(r, 1) on, and the last odd row at or
    // above the target, K pairs of rows below it.
    const std::int64_t first = r >= 1 ? (r % 2 != 0 ? r : std::int64_t{r} + 1) : 1;
    const std::int64_t last = p.d % 2 != 0 ? p.d : std::int64_t{p.d} - 1;
    if (last < first) return std::nullopt;
    const std::int64_t pairs = (last - first) / 2;
    // The start's paths to the first odd row, each cell rounded upward.
    const SweptRows<double> start = sweep_rows<double>(p, x, r, first);
    if (start.row != first || start.span.empty()) return std::nullopt;
    CorridorBound bound = start.tally;
    if (bound.lossy) return std::nullopt;

    // A positive vector u near T's Perron vector, with v_y = u_y c^-(y-1):
    // the shooting at z just below z1 is that eigenvector's odd row, and c
    // the inverse of its mean growth along the row keeps u in range.
    const std::optional<std::pair<double, double>> perron = perron_point(n);
    if (!perron) return std::nullopt;
    const auto [z, bits_per_column] = *perron;
    const double c = std::exp2(-bits_per_column);
    std::vector<double> u(static_cast<std::size_t>(n + 2), 0);  // u[y], y in [1, n]
    {
        Shooting state{z};
        u[1] = 1;
        for (std::int64_t y = 2; y <= n; ++y) {
            state.step(c);
            u[static_cast<std::size_t>(y)] = state.w;
        }
    }
    for (std::int64_t y = 1; y <= n; ++y) {
        const double uy = u[static_cast<std::size_t>(y)];
        if (!(uy > 0) || !std::isfinite(uy)) return std::nullopt;
    }

    const UpwardRounding upward;
    const double c_inverse = 1 / c;  // rounded up, as every operation below
    // T' u, T' = D^-1 T D with D = diag(c^-(y-1)): the even row e_y = c
    // e_(y-1) + u_y + u_(y+1) / c, then the odd row f_y = c f_(y-1) +
    // c e_(y-1) + e_y. Every term is nonnegative, so each computed cell is
    // at least its exact value, and lambda = max f_y / u_y bounds T's
    // largest eigenvalue from above: T v <= lambda v (Collatz and Wielandt).
    std::vector<double> even(static_cast<std::size_t>(n + 1), 0);  // e[0] = e[n] = 0
    for (std::int64_t y = 1; y < n; ++y) {
        const auto at = static_cast<std::size_t>(y);
        even[at] = c * even[at - 1] + u[at] + u[at + 1] * c_inverse;
    }
    double lambda = 0;
    double f = 0;
    for (std::int64_t y = 1; y <= n; ++y) {
        const auto at = static_cast<std::size_t>(y);
        f = c * f + c * even[at - 1] + even[at];
        lambda = std::max(lambda, f / u[at]);
    }
    // The start's row is at most alpha v: alpha = max s_y c^(y-1) / u_y.
    // c^(y-1) falls below a double's range after about 500 columns, where
    // the upward rounding would hold it at the least subnormal (a bound
    // still, but one some 2n bits loose at the right wall), so the powers
    // and alpha carry exponents of their own.
    Scaled alpha;
    Scaled power{1, 0};  // c^(y-1), rounded up
    for (std::int64_t y = 1; y <= start.span.hi; ++y) {
        if (y >= start.span.lo) {
            const double s = start.cells[static_cast<std::size_t>(y - start.span.lo + padding)];
            alpha = larger(
                alpha, Scaled{s * power.mantissa / u[static_cast<std::size_t>(y)], power.exponent}
                           .normalized());
        }
        power = Scaled{power.mantissa * c, power.exponent}.normalized();
    }
    // The target: (T^K s)_c on an odd row; on an even row the paths from
    // each cell y of the odd row above whose first move is down, to cells
    // y - 1 and y of the target's row (one each, while within 1..c).
    // Either way a sum of l_y v_y, here l_y u_y c^(top - y) with top its
    // last column, times c^-(top - 1).
    const std::int64_t top = p.d % 2 != 0 ? p.c : std::int64_t{p.c} + 1;
    Scaled leaving;
    power = Scaled{1, 0};
    for (std::int64_t y = top; y >= 1; --y) {
        const double weight =
            p.d % 2 != 0 ? (y == top ? 1 : 0) : (y >= 2 ? 1.0 : 0.0) + (y <= p.c ? 1.0 : 0.0);
        leaving = plus(leaving, Scaled{weight * u[static_cast<std::size_t>(y)] * power.mantissa,
                                       power.exponent}
                                    .normalized());
        power = Scaled{power.mantissa * c, power.exponent}.normalized();
    }
    if (!(alpha.mantissa > 0) || !(leaving.mantissa > 0) || !std::isfinite(lambda) ||
        !std::isfinite(alpha.mantissa) || !std::isfinite(leaving.mantissa)) {
        return std::nullopt;
    }
    // count <= alpha lambda^K (l . v) 2^scaled. The logarithms are taken in
    // the nearest rounding (their error is below an ulp) and given a wide
    // margin instead.
    std::fesetround(FE_TONEAREST);
    const double terms[] = {std::log2(alpha.mantissa),
                            static_cast<double>(alpha.exponent),
                            static_cast<double>(pairs) * std::log2(lambda),
                            std::log2(leaving.mantissa),
                            static_cast<double>(leaving.exponent),
                            static_cast<double>(top - 1) * -std::log2(c),
                            static_cast<double>(start.scaled)};
    double total = 0;
    double size = 0;
    for (const double term : terms) {
        total += term;
        size += std::abs(term);
    }
    std::fesetround(FE_UPWARD);
    const double bits = std::ceil(total + 1e-9 * size + 2);
    if (!std::isfinite(bits) || bits < 1) return std::nullopt;
    bound.bits = static_cast<std::size_t>(bits);
    return bound;
}

}  // namespace brickpaths
