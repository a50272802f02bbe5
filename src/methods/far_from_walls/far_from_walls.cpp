#include "methods/far_from_walls/far_from_walls.hpp"

#include <algorithm>
#include <cmath>

#include "board/board.hpp"
#include "methods/machine_speeds.hpp"

namespace brickpaths {

bool far_from_walls_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    if (x <= 0 || x > row_length(p.n, r) || r > p.d || p.c < 1) return false;
    // Down-left moves shift the column by offset_prefix(r) - offset_prefix(k)
    // in all by row k; that is largest at an end of [r, d] (offset_prefix
    // falls to row 0 and rises after it), so the leftmost column any path
    // reaches is x minus the shift to d, if positive.
    const std::int64_t left_shift =
        std::max<std::int64_t>(0, offset_prefix(p.d) - offset_prefix(r));
    if (x - left_shift < 1) return false;
    // The rightmost column from which row k still reaches the target is
    // c + offset_prefix(d) - offset_prefix(k), largest where offset_prefix is
    // least, at the row of [r, d] nearest 0; every row holds n - 1 columns
    // at least.
    const std::int64_t nearest_0 = std::clamp<std::int64_t>(0, r, p.d);
    return p.c + offset_prefix(p.d) - offset_prefix(nearest_0) <= std::int64_t{p.n} - 1;
}

std::optional<mpz_class> count_far_from_walls(const BoardParameters& p, std::int32_t x,
                                              std::int32_t r) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    if (!far_from_walls_applies(p, x, r)) return std::nullopt;
    const std::int64_t rows = std::int64_t{p.d} - r;

    const std::int64_t moves_right_most = p.c - x + offset_prefix(p.d) - offset_prefix(r);
    if (moves_right_most < 0) return mpz_class(0);
    // j from 0: C(R, j) rises by (R - j) / (j + 1), and C(h_j + R, R) falls
    // by h_j / (h_j + R) as h_j = h_0 - j falls by one.
    const auto row_count = static_cast<unsigned long>(rows);
    mpz_class choices = 1;  // C(R, j)
    mpz_class spreads;      // C(h_j + R, R)
    mpz_bin_uiui(spreads.get_mpz_t(), static_cast<unsigned long>(moves_right_most) + row_count,
                 row_count);
    mpz_class count = 0;
    for (std::int64_t j = 0; j <= rows && j <= moves_right_most; ++j) {
        count += choices * spreads;
        const auto moves_right = static_cast<unsigned long>(moves_right_most - j);
        if (moves_right == 0) break;
        spreads *= moves_right;
        mpz_divexact_ui(spreads.get_mpz_t(), spreads.get_mpz_t(), moves_right + row_count);
        choices *= static_cast<unsigned long>(rows - j);
        mpz_divexact_ui(choices.get_mpz_t(), choices.get_mpz_t(),
                        static_cast<unsigned long>(j + 1));
    }
    return count;
}

Cost far_from_walls_cost(const Shape& s) {
    // A term for each number of down-right moves, up to the moves right
    // there are to spend.
    const double moves_right =
        static_cast<double>(std::int64_t{s.p.c} - s.x + offset_prefix(s.p.d) - offset_prefix(s.r));
    const double terms = std::clamp(moves_right, 0.0, s.rows) + 1;
    return {terms * std::pow(s.limbs + 1, speeds::far_from_walls_limb_growth) *
                speeds::far_from_walls_limb_step,
            4 * (s.limbs + 1) * 8};
}

}  // namespace brickpaths
