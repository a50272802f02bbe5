#include "path_count.hpp"

#include <algorithm>
#include <bit>

#include "add3.hpp"
#include "board.hpp"
#include "count_plan.hpp"
#include "word_sweep.hpp"

namespace brickpaths {

namespace {

using detail::LimbRow;
using detail::u128;
using detail::WordRow;

mpz_class to_mpz(u128 value) {
    mpz_class high(static_cast<unsigned long>(value >> 64));
    mpz_class result(static_cast<unsigned long>(value));
    result += high << 64;
    return result;
}

// The 128-bit row as limbs, two to a cell and zero blocks above them.
LimbRow to_limbs(const WordRow<u128>& row) {
    LimbRow limbs;
    limbs.span = row.span;
    limbs.width = 2;
    limbs.stride = 2 * detail::add3_block_limbs;
    detail::refuse_if_rows_cannot_fit(static_cast<std::size_t>(row.span.size()) * limbs.stride,
                                      sizeof(mp_limb_t));
    limbs.limbs.assign(static_cast<std::size_t>(row.span.size()) * limbs.stride, 0);
    u128 largest = 0;
    for (std::int64_t y = row.span.lo; y <= row.span.hi; ++y) {
        const u128 value = *row.at(y);
        mp_limb_t* cell = limbs.at(y);
        cell[0] = static_cast<mp_limb_t>(value);
        cell[1] = static_cast<mp_limb_t>(value >> 64);
        largest = std::max(largest, value);
    }
    const auto high = static_cast<std::uint64_t>(largest >> 64);
    limbs.bits = high != 0 ? 64 + static_cast<std::size_t>(std::bit_width(high))
                           : static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(largest)));
    return limbs;
}

mpz_class cell_value(const LimbRow& row, std::int64_t x) {
    const mp_limb_t* cell = row.at(x);
    mpz_class result;
    const auto width = static_cast<mp_size_t>(row.width);
    mpn_copyi(mpz_limbs_write(result.get_mpz_t(), width), cell, width);
    mpz_limbs_finish(result.get_mpz_t(), width);
    return result;
}

}  // namespace

mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r,
            const detail::BandShape& shape) {
    if (x <= 0 || x > row_length(p.n, r) || r > p.d) return 0;
    if (x == p.c && r == p.d) return 1;

    // The forward sweep. paths(y, k), the number of sequences from (x, r) to
    // cell (y, k), is paths(y - 1, k) + paths(y + s, k - 1) + paths(y + s - 1,
    // k - 1) with s = row_offset(k - 1): the left neighbour, then the cells of
    // the row above whose down-left and down-right moves land on (y, k). Row r
    // is 1 from the start on. Each row reads only the row above and its own
    // left part, so two rows are kept, and each spans only the corridor's
    // columns: cells off it are on no path to the target and count as 0.
    // Counts start in 64-bit words and move to 128 bits, then to GMP limbs,
    // at the first row that overflows the narrower width.
    Corridor corridor(p.n, x, r, p.c, p.d);
    WordRow<std::uint64_t> narrow;
    WordRow<std::uint64_t> narrow_spare;
    narrow.reset(corridor.span());
    for (std::int64_t y = narrow.span.lo; y <= narrow.span.hi; ++y) *narrow.at(y) = 1;

    if (detail::sweep_words(corridor, p.d, narrow, narrow_spare)) {
        const bool reached = corridor.row() == p.d && narrow.span.contains(p.c);
        return reached ? mpz_class(static_cast<unsigned long>(*narrow.at(p.c))) : mpz_class(0);
    }
    auto wide = detail::widen<u128>(narrow);
    auto wide_spare = detail::widen<u128>(narrow_spare);
    if (detail::sweep_words(corridor, p.d, wide, wide_spare)) {
        const bool reached = corridor.row() == p.d && wide.span.contains(p.c);
        return reached ? to_mpz(*wide.at(p.c)) : mpz_class(0);
    }
    const LimbRow last = detail::sweep_limbs(corridor, p.d, to_limbs(wide), shape);
    const bool reached = corridor.row() == p.d && last.span.contains(p.c);
    return reached ? cell_value(last, p.c) : mpz_class(0);
}

mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return count_by_plan(plan_count(p, x, r), p, x, r);
}

}  // namespace brickpaths
