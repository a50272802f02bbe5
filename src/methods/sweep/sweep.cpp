#include "methods/sweep/sweep.hpp"

#include <algorithm>
#include <cmath>

#include "machine/cut_offs.hpp"
#include "machine/memory_budget.hpp"
#include "methods/machine_speeds.hpp"
#include "methods/sweep/limb_band.hpp"

#include "methods/sweep/word_sweep.hpp"

namespace brickpaths {

mpz_class count_sweep(const BoardParameters& p, std::int32_t x, std::int32_t r,
                      const Progress& progress, const BandShape& shape) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;

    // paths(y, k), the number of sequences from (x, r) to cell (y, k), is
    // paths(y - 1, k) + paths(y + s, k - 1) + paths(y + s - 1, k - 1) with
    // s = row_offset(k - 1): the left neighbour, then the cells of the row
    // above whose down-left and down-right moves land on (y, k). Row r is 1
    // from the start on. Each row reads only the row above and its own left
    // part, so two rows are kept, and each spans only the corridor's
    // columns: cells off it are on no path to the target and count as 0.
    // Counts start in 64-bit words and move to 128 bits, then to GMP limbs,
    // at the first row that overflows the narrower width.
    Corridor corridor(p.n, x, r, p.c, p.d);
    detail::WordRow<std::uint64_t> narrow;
    detail::WordRow<std::uint64_t> narrow_spare;
    narrow.reset(corridor.span());
    for (std::int64_t y = narrow.span.lo; y <= narrow.span.hi; ++y) *narrow.at(y) = 1;

    if (detail::sweep_words(corridor, p.d, narrow, narrow_spare)) {
        const bool reached = corridor.row() == p.d && narrow.span.contains(p.c);
        return reached ? mpz_class(static_cast<unsigned long>(*narrow.at(p.c))) : mpz_class(0);
    }
    auto wide = detail::widen<detail::u128>(narrow);
    auto wide_spare = detail::widen<detail::u128>(narrow_spare);
    if (detail::sweep_words(corridor, p.d, wide, wide_spare)) {
        const bool reached = corridor.row() == p.d && wide.span.contains(p.c);
        if (!reached) return 0;
        const detail::u128 value = *wide.at(p.c);
        mpz_class count(static_cast<unsigned long>(value >> 64));
        count <<= 64;
        count += static_cast<unsigned long>(value);
        return count;
    }
    const detail::LimbRow last =
        detail::sweep_limbs(corridor, p.d, detail::to_limbs(wide), shape, progress);
    const bool reached = corridor.row() == p.d && last.span.contains(p.c);
    return reached ? detail::cell_value(last, p.c) : mpz_class(0);
}

Cost sweep_cost(const Shape& s) {
    // A cell-limb costs more on rows wider than the cache holds.
    const double cell_limb_seconds =
        speeds::sweep_cell_limb *
        (1 + speeds::sweep_widening_per_decade *
                 std::log10(std::max(s.widest, speeds::sweep_cached_width) /
                            speeds::sweep_cached_width));
    // The rows held at once, each with room for its stride to grow by an
    // eighth (for the band's rows and the padding blocks): 3.6 rows of the
    // fullest row at the peak, as measured (2.9 on tall corridors, whose
    // last row is the fullest, to 3.5 on a wide one narrowing from its
    // first row: 20,000 columns to the middle). A row's cells grow to the right (each path
    // to a cell goes on to the next), so its largest is its right end's:
    // where the widest row at the count's size is large, the row where
    // width times that size is largest is found among 64 rows, which on a
    // corridor narrowing from its first row is about half that bound.
    double row_bytes = s.widest * (s.limbs + 24) * 8;
    if (3.6 * row_bytes > cut_offs::sweep_rows_sampled_from_bytes && s.bits_to != nullptr &&
        s.rows > 0) {
        const BoardParameters& p = s.p;
        double fullest = 0;
        constexpr int samples = 64;
        for (int i = 1; i <= samples; ++i) {
            const auto k =
                static_cast<std::int32_t>(s.r + static_cast<std::int64_t>(s.rows * i / samples));
            const std::int64_t width = corridor_width(p.n, s.x, s.r, p.c, p.d, k);
            if (width <= 0) continue;
            const std::int64_t left = std::max<std::int64_t>(1, leftmost_reachable(s.x, s.r, k));
            const auto right = static_cast<std::int32_t>(left + width - 1);
            const double limbs = s.bits_to(p, s.x, s.r, right, k) / 64;
            fullest = std::max(fullest, static_cast<double>(width) * (limbs + 24) * 8);
        }
        row_bytes = fullest;
    }
    const double rings = s.answer_bits > 128 ? static_cast<double>(BandShape{}.ring_bytes) : 0;
    return {s.cells * (s.limbs / 2 + 1) * cell_limb_seconds, 3.6 * row_bytes + rings};
}

}  // namespace brickpaths
