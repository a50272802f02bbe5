#include "methods/long_rows/long_rows.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "board/board.hpp"
#include "machine/cut_offs.hpp"
#include "methods/machine_speeds.hpp"

namespace brickpaths {

namespace {

// A polynomial in the column y as sum_j a[j] * C(y - origin, j).
struct BinomialPoly {
    std::int64_t origin = 0;
    std::vector<mpz_class> a;

    // p(y + 1) in place of p(y): as C(y + 1 - origin, j) = C(y - origin, j)
    // + C(y - origin, j - 1), a'[j] = a[j] + a[j + 1].
    void advance_by_one() {
        for (std::size_t j = 0; j + 1 < a.size(); ++j) a[j] += a[j + 1];
    }

    // Its value at y, y >= origin: C(y - origin, j) built up term by term.
    mpz_class at(std::int64_t y) const {
        const auto t = static_cast<unsigned long>(y - origin);
        mpz_class binomial = 1;
        mpz_class sum = 0;
        for (std::size_t j = 0; j < a.size(); ++j) {
            if (j > t) break;
            if (j > 0) {
                binomial *= t - (j - 1);
                mpz_divexact_ui(binomial.get_mpz_t(), binomial.get_mpz_t(), j);
            }
            sum += a[j] * binomial;
        }
        return sum;
    }
};

// One row of the corridor: plain values on [span.lo, left_end], the
// polynomial on [left_end, right_start], plain values on [right_start, span.hi].
struct LongRow {
    Span span;
    std::int64_t left_end;
    std::int64_t right_start;
    std::vector<mpz_class> left;   // columns span.lo..left_end
    BinomialPoly middle;           // origin left_end
    std::vector<mpz_class> right;  // columns right_start..span.hi

    mpz_class at(std::int64_t y) const {
        if (!span.contains(y)) return 0;
        if (y <= left_end) return left[static_cast<std::size_t>(y - span.lo)];
        if (y >= right_start) return right[static_cast<std::size_t>(y - right_start)];
        return middle.at(y);  // near left_end on every call from next_row
    }
};

// The row below `above` (whose offset is s) over `span`. Cell y is its left
// neighbour plus cells y + s and y + s - 1 above. The new polynomial starts
// at the first column whose cells above both lie on the old one's stretch,
// left_end' = max(lo, left_end + 1 - s), and ends at right_start' =
// right_start - s, the last whose cells above do: between them the
// difference from cell to cell is p(y + s) + p(y + s - 1), a polynomial one
// degree lower than the new one, whose coefficients in the basis
// C(y - 1 - left_end', j) are the new ones from j = 1 on.
std::optional<LongRow> next_row(const LongRow& above, std::int64_t s, Span span) {
    LongRow row;
    row.span = span;
    row.left_end = std::max(span.lo, above.left_end + 1 - s);
    // Capped at the row's end: where the row ends sooner than the stretch
    // above (row 0 is one cell shorter than row -1), the polynomial still
    // holds up to there.
    row.right_start = std::min(above.right_start - s, span.hi);
    if (row.right_start - row.left_end < 2) return std::nullopt;

    mpz_class value = 0;  // the left neighbour
    for (std::int64_t y = span.lo; y <= row.left_end; ++y) {
        value += above.at(y + s) + above.at(y + s - 1);
        row.left.push_back(value);
    }

    // p(y + s) and p(y + s - 1) in the basis C(t, j), t = y - 1 - left_end':
    // with t for y - 1 - left_end', p(y + s) = p_old(t + shift) where p_old
    // has the old origin, so its coefficients are the old ones advanced by
    // `shift`, and those of p(y + s - 1) advanced by one less.
    BinomialPoly shifted = above.middle;
    const std::int64_t shift = row.left_end + 1 + s - above.middle.origin;  // >= 2
    std::vector<mpz_class> difference(shifted.a.size());
    for (std::int64_t k = 0; k < shift; ++k) {
        if (k == shift - 1) {
            for (std::size_t j = 0; j < difference.size(); ++j) difference[j] = shifted.a[j];
        }
        shifted.advance_by_one();
    }
    for (std::size_t j = 0; j < difference.size(); ++j) difference[j] += shifted.a[j];
    row.middle.origin = row.left_end;
    row.middle.a.reserve(difference.size() + 1);
    row.middle.a.push_back(row.left.back());
    for (mpz_class& coefficient : difference) row.middle.a.push_back(std::move(coefficient));

    value = row.middle.at(row.right_start);  // the one far evaluation of the row
    row.right.push_back(value);
    for (std::int64_t y = row.right_start + 1; y <= span.hi; ++y) {
        value += above.at(y + s) + above.at(y + s - 1);
        row.right.push_back(value);
    }
    return row;
}

}  // namespace

bool long_rows_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    const std::int64_t rows = std::int64_t{p.d} - r;
    return rows <= cut_offs::long_rows_most_rows &&
           Corridor(p.n, x, r, p.c, p.d).span().size() >
               cut_offs::long_rows_width_a_row * rows + cut_offs::long_rows_width_beyond;
}

std::optional<mpz_class> count_long_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                         const Progress& progress, std::int64_t min_gap) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    Corridor corridor(p.n, x, r, p.c, p.d);
    const Span first = corridor.span();
    const std::int64_t rows = std::int64_t{p.d} - r;
    if (first.empty() || first.size() < long_rows_declines_below(rows, min_gap))
        return std::nullopt;

    // The start row: 1 from the start on, a polynomial of degree 0. From row
    // 0 on the plain stretch at the right end keeps its length or grows; in
    // rows above 0 it can lose a cell a row, so it starts that much longer.
    const std::int64_t rows_above_0 = std::max<std::int64_t>(0, std::min<std::int64_t>(p.d, 0) - r);
    LongRow row;
    row.span = first;
    row.left_end = first.lo;
    row.right_start = first.hi - rows_above_0;
    if (row.right_start - row.left_end < 2) return std::nullopt;
    row.left.assign(1, 1);
    row.middle.origin = first.lo;
    row.middle.a.assign(1, 1);
    row.right.assign(static_cast<std::size_t>(first.hi - row.right_start + 1), 1);
    while (corridor.row() < p.d) {
        const std::int64_t s = row_offset(corridor.row());
        corridor.step();
        const Span span = corridor.span();
        if (span.empty()) return mpz_class(0);
        auto next = next_row(row, s, span);
        if (!next) return std::nullopt;
        row = std::move(*next);
        // The rows cost more as their polynomials grow: about the square.
        const double done = static_cast<double>(corridor.row() - r) / static_cast<double>(rows);
        progress.report(done * done);
    }
    return row.at(p.c);
}

namespace {

// Whether the corridor holds the right end of its first row: the target's
// reach there passes the row.
bool reaches_right_end(const Shape& s) {
    const std::int64_t reach = std::int64_t{s.p.c} + offset_prefix(s.p.d) - offset_prefix(s.r);
    return reach >= row_length(s.p.n, s.r);
}

}  // namespace

Cost long_rows_cost(const Shape& s) {
    return {std::pow(s.rows, speeds::long_rows_row_power) *
                std::pow(s.limbs + 1, speeds::long_rows_limb_growth) * speeds::long_rows_row_limb,
            // The last row's coefficients: the j-th grows with j, not with
            // the board's width (the binomials carry that), so about 1.2
            // bytes a square row and 1 MiB besides (peak address space
            // 4.9, 10.3 and 27.6 MiB at 2,000, 3,000 and 5,000 rows alike
            // for n = 10^6, 3 x 10^6 and 10^7; bench/memory_peaks); as much
            // again where the corridor keeps the row's right end, whose
            // plain values grow the same way (10.4 and 37.8 MiB at 2,000
            // and 4,000 rows to the right wall).
            (reaches_right_end(s) ? 2.4 : 1.2) * s.rows * s.rows + (1 << 20)};
}

}  // namespace brickpaths
