#include "methods/residue_sweep/group_sweep.hpp"

#include <algorithm>
#include <array>

namespace brickpaths::detail {

namespace {

// A row lives in one buffer, computed in place (see LaneRowKernel): new cell
// y is written over cell y + s of the row above, so a row's position in the
// buffer moves right by one where the corridor's left end is held at column
// 1, and never left. The row is moved back to `padding` once it has drifted
// `slack` cells.
constexpr auto padding = static_cast<std::size_t>(row_padding);
constexpr std::size_t slack = 64;
constexpr std::size_t most_band_rows = 16;
static_assert(padding + slack + most_band_rows + 4 == group_buffer_extra_cells);

// One row of a band: where it sits and how far it has got.
struct BandRow {
    std::size_t base = 0;  // buffer position of the row's first cell
    std::size_t end = 0;   // one past its last
    std::size_t done = 0;  // cells before this position are computed
    LaneCell before{};
    LaneCell left{};
};

void zero(std::vector<LaneCell>& buffer, std::size_t from, std::size_t to) {
    if (from < to) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                  buffer.begin() + static_cast<std::ptrdiff_t>(to), LaneCell{});
    }
}

}  // namespace

std::size_t GroupSweep::buffer_cells() const {
    return group_buffer_extra_cells + static_cast<std::size_t>(widest);
}

bool GroupSweep::run(const LaneCell& primes, std::vector<LaneCell>& buffer, LaneCell& out,
                     const Progress& progress) const {
    std::fill(buffer.begin(), buffer.end(), LaneCell{});
    out = LaneCell{};
    LaneCell one;
    std::fill(std::begin(one.lane), std::end(one.lane), 1u);

    Corridor corridor(p.n, x, r, p.c, p.d);
    Span span = corridor.span();
    if (span.empty()) return true;
    // Cell y of the current row sits at base + y - span.lo; base - 1 and
    // everything from dirty_end on are zero.
    std::size_t base = padding;
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(base), span.size(), one);
    std::size_t dirty_end = base + static_cast<std::size_t>(span.size());
    const std::size_t band_most = std::clamp<std::size_t>(band_rows, 1, most_band_rows);
    const std::size_t piece = std::max<std::size_t>(piece_cells, 1);
    std::array<BandRow, most_band_rows> band;

    while (corridor.row() < p.d) {
        if (progress.cancelled()) return false;
        if (base >= padding + slack) {
            const auto size = static_cast<std::size_t>(span.size());
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(base), size,
                        buffer.begin() + static_cast<std::ptrdiff_t>(padding));
            zero(buffer, padding + size, dirty_end);
            base = padding;
            dirty_end = padding + size;
        }
        // The band's rows: row j's base is where row j - 1 holds the cell
        // that row j's first cell reads second.
        std::size_t rows = 0;
        while (rows < band_most && corridor.row() < p.d) {
            const std::int64_t s = row_offset(corridor.row());
            corridor.step();
            const Span next = corridor.span();
            if (next.empty()) return true;  // no path reaches the target
            base += static_cast<std::size_t>(next.lo + s - span.lo);
            band[rows] = {base, base + static_cast<std::size_t>(next.size()), base, {}, {}};
            span = next;
            ++rows;
        }
        // Row j may compute the cells the row above has finished: those
        // before its `done`, or all of its own once the row above is whole
        // and the cells past its end are cleared. Rows finish in order.
        for (std::size_t finished = 0; finished < rows;) {
            for (std::size_t j = finished; j < rows; ++j) {
                BandRow& row = band[j];
                const std::size_t ready =
                    j == finished ? row.end : std::min(band[j - 1].done, row.end);
                const std::size_t until = std::min(ready, row.done + piece);
                if (until > row.done) {
                    if (row.done == row.base) {
                        row.before = buffer[row.base - 1];
                        buffer[row.base - 1] = LaneCell{};
                    }
                    kernel(buffer.data() + row.done, until - row.done, primes, row.before,
                           row.left);
                    row.done = until;
                }
                if (j == finished && row.done == row.end) {
                    zero(buffer, row.end, dirty_end);
                    dirty_end = row.end;
                    ++finished;
                }
            }
        }
    }
    if (span.contains(p.c)) out = buffer[base + static_cast<std::size_t>(p.c - span.lo)];
    return true;
}

}  // namespace brickpaths::detail
