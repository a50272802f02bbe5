#include "methods/sweep/limb_sweep.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "machine/memory_budget.hpp"
#include "methods/sweep/limb_band.hpp"

namespace brickpaths::detail {

namespace {

// Copies the row's cells to a new, larger stride; the old one then goes.
void restride(LimbRow& row, std::size_t stride) {
    refuse_if_rows_cannot_fit(static_cast<std::size_t>(row.span.size()) * stride, sizeof(mp_limb_t),
                              1);
    LimbBuffer limbs(static_cast<std::size_t>(row.span.size()) * stride, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(row.span.size()); ++i) {
        std::copy_n(row.limbs.begin() + static_cast<std::ptrdiff_t>(i * row.stride), row.width,
                    limbs.begin() + static_cast<std::ptrdiff_t>(i * stride));
    }
    row.limbs = std::move(limbs);
    row.stride = stride;
}

}  // namespace

LimbRow to_limbs(const WordRow<u128>& row) {
    LimbRow limbs;
    limbs.span = row.span;
    limbs.width = 2;
    limbs.stride = 2 * block_limbs;
    refuse_if_rows_cannot_fit(static_cast<std::size_t>(row.span.size()) * limbs.stride,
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
    limbs.bits =
        high != 0 ? 64 + static_cast<std::size_t>(std::bit_width(high))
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

LimbRow sweep_limbs(Corridor& corridor, std::int64_t target_row, LimbRow row,
                    const BandShape& shape, const Progress& progress) {
    LimbRow out;
    std::vector<LimbBuffer> rings;
    std::size_t observed_growth = 0;  // bits a row, in the band before; 0 before the first
    const std::int64_t first_row = corridor.row();
    while (corridor.row() < target_row && !row.span.empty()) {
        // Each row inside a band keeps a ring of at least 4 cells: once
        // cells are so large that the rings would pass their budget, the
        // band is cut short (to one row, for cells of more than a quarter
        // of it), since no ring of such cells stays in a cache anyway.
        const std::size_t ring_cell_bytes = 4 * row.stride * sizeof(mp_limb_t);
        const auto rings_fit = static_cast<std::int64_t>(shape.ring_bytes / ring_cell_bytes) + 1;
        const int rows = static_cast<int>(std::min<std::int64_t>(
            std::min<std::int64_t>(shape.band_rows, rings_fit), target_row - corridor.row()));
        // Room for the band's growth and the zero block past it; grown by an
        // eighth at least each time, so the rows are reallocated only rarely.
        const std::size_t needed =
            whole_blocks(row.width + static_cast<std::size_t>(rows)) + block_limbs;
        if (needed > row.stride) {
            restride(row, std::max(row.stride + row.stride / 8, needed));
            out.limbs.clear();
            out.limbs.shrink_to_fit();
        }
        BandRows band{{row.span}, {}};
        for (int j = 1; j <= rows; ++j) {
            band.offsets.push_back(row_offset(corridor.row()));
            corridor.step();
            band.spans.push_back(corridor.span());
            if (band.spans.back().empty()) return LimbRow{};
        }
        const std::size_t proven = band.proven_growth_bits();
        std::size_t growth = proven;
        if (shape.growth_guess_bits > 0) {
            growth = static_cast<std::size_t>(shape.growth_guess_bits);
        } else if (shape.growth_guess_bits < 0 && observed_growth > 0) {
            growth = observed_growth + observed_growth / 2 + 3;  // room to grow faster
        }
        growth = std::min(growth, proven);
        // At most twice: at the proven bound no add can carry out.
        if (!count_band(row, band, growth, shape.ring_bytes, out, rings, shape.cell_limbs) &&
            growth < proven) {
            if (shape.recounts) ++*shape.recounts;
            count_band(row, band, proven, shape.ring_bytes, out, rings, shape.cell_limbs);
        }
        observed_growth =
            (out.bits > row.bits ? out.bits - row.bits : 0) / static_cast<std::size_t>(rows) + 1;
        progress.report(static_cast<double>(corridor.row() - first_row) /
                        static_cast<double>(target_row - first_row));
        std::swap(row, out);
    }
    return row;
}

}  // namespace brickpaths::detail
