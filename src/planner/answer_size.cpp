// The planner's estimate of a count's size, before any counting: the walk
// without walls, and on tall boards the two-row transfer's growth.
#include <algorithm>
#include <cmath>

#include "planner/planner.hpp"

namespace brickpaths {

namespace {

// log2 C(n, k) by the log-gamma function, for 0 <= k <= n.
double log2_binomial(double n, double k) {
    return (std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1)) / std::log(2.0);
}

// log2 of the paths over `rows` rows that make `right` moves right or
// down-right in all, without walls: sum over j <= min(rows, right) of
// C(rows, j) C(right - j + rows, rows), j the moves down-right (each row
// ends in one move down, and the moves right fall among the rows). The
// terms rise and then fall in j; the sum is the largest term times the
// width of its peak, by the terms' curvature there.
double free_walk_bits(double rows, double right) {
    const double top = std::min(rows, right);
    const auto term = [&](double j) {
        return log2_binomial(rows, j) + log2_binomial(right - j + rows, rows);
    };
    // Where the ratio of neighbouring terms, (rows - j)(right - j) over
    // (j + 1)(right - j + rows), passes 1.
    const double b = 2 * rows + 2 * right - 1;
    const double root =
        (b - std::sqrt(std::max(0.0, b * b - 8 * (rows * right - right - rows)))) / 4;
    double peak = std::clamp(std::round(root), 0.0, top);
    for (const double j : {peak - 1, peak + 1}) {
        if (j >= 0 && j <= top && term(j) > term(peak)) peak = j;
    }
    const double at = term(peak);
    if (peak < 1 || peak + 1 > top) return at;
    // The curvature of the natural log at the peak gives its width,
    // sqrt(2 pi / -curvature) terms.
    const double curvature = (term(peak - 1) + term(peak + 1) - 2 * at) * std::log(2.0);
    if (!(curvature < 0)) return at;
    return at + std::max(0.0, 0.5 * std::log2(2 * M_PI / -curvature));
}

}  // namespace

// log2 of the largest eigenvalue of the map across two whole rows of n
// cells: found by transfer_bound's bisection for n from 2 to 15, and past
// that within 0.05% of phi^5 - 60.7 / n^2, its limit (phi^5 = 11.0902) less
// what the walls take.
double two_row_growth_bits(std::int64_t n) {
    static constexpr double small[] = {1.58496, 2.63054, 2.99556, 3.16514, 3.25769,
                                       3.31376, 3.35029, 3.37543, 3.39346, 3.40684,
                                       3.41704, 3.42499, 3.43131, 3.43641};
    if (n < 2) return 0;
    if (n < 16) return small[n - 2];
    const double wide = static_cast<double>(n);
    return std::log2(11.0901699437 - 60.7 / (wide * wide));
}

double estimated_answer_bits(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    const double rows = static_cast<double>(std::int64_t{p.d} - r);
    // Every move right or down-right, as the walk without walls counts them:
    // the columns from x to c and what the down-left moves take back.
    const double right =
        static_cast<double>(std::int64_t{p.c} - x + offset_prefix(p.d) - offset_prefix(r));
    if (rows <= 0 || right < 0) return 1;
    // Without walls; within 2.5% of the exact count's bits for counts of
    // more than 50 bits from n = 10 to 10^4 and rows from 0.3 n to 300 n
    // (the walls take only what paths lose by the edges, about R / n^2 of
    // the bits a row), and far above the count where the rows are many
    // times n^2.
    double bits = free_walk_bits(rows, right);
    // Once the rows outnumber the columns, the count grows by half the log2
    // of the two-row transfer's largest eigenvalue a row, plus what the
    // paths gain spreading over the row, about 2n - 11 - 0.6 n^2 / R bits
    // (fitted corner to corner for n from 20 to 10^4 and R from n to 30 n):
    // the bound where the walls take more than the free walk knows.
    const double n = p.n;
    if (rows > n) {
        bits = std::min(bits, rows / 2 * two_row_growth_bits(p.n) +
                                  std::max(0.0, 2 * n - 11 - 0.6 * n * n / rows));
    }
    return std::max(1.0, bits);
}

}  // namespace brickpaths
