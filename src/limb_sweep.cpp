#include "limb_sweep.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

namespace brickpaths::detail {

namespace {

// One band: rows 1..K below a top row 0 that is already counted. Rows 1..K-1
// live only in ring buffers; row K is written whole.
//
// Cell y of row j is the sum of cell y - 1 of row j (its left neighbour) and
// cells y + s and y + s - 1 of row j - 1, s being row j - 1's offset. So it
// reads row j - 1 at most one column to its right, and the band advances as a
// skewed front: each step moves a column frontier X right by `tile` cells and
// brings row j up to column X - j. Row j then reads row j - 1 between columns
// X - tile - j - 1 and X - j + 1, so a ring of tile + 3 cells holds all it
// can still need. Each row grows by at most one limb (a cell is at most
// twice the sum of the row above), so row j is computed at width W + j.
class Band {
public:
    Band(const LimbRow& top, std::vector<Span> spans, std::vector<std::int64_t> offsets,
         std::size_t ring_bytes, LimbRow& out, std::vector<std::vector<mp_limb_t>>& rings)
        : top_(top), spans_(std::move(spans)), offsets_(std::move(offsets)), stride_(top.stride),
          rows_(static_cast<int>(spans_.size()) - 1), out_(out), rings_(rings) {
        const std::size_t cell_bytes = stride_ * sizeof(mp_limb_t);
        const std::size_t ring_count = static_cast<std::size_t>(std::max(rows_ - 1, 1));
        tile_ = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(ring_bytes / (ring_count * cell_bytes)) - 3);
        ring_cells_ = tile_ + 3;
        rings_.resize(static_cast<std::size_t>(rows_));
        for (int j = 1; j < rows_; ++j) {
            rings_[static_cast<std::size_t>(j)].resize(static_cast<std::size_t>(ring_cells_) * stride_);
        }
        out_.span = spans_.back();
        out_.width = top_.width + static_cast<std::size_t>(rows_);
        out_.stride = stride_;
        out_.limbs.resize(static_cast<std::size_t>(out_.span.size()) * stride_);
    }

    void run() {
        std::vector<std::int64_t> next(static_cast<std::size_t>(rows_) + 1);
        std::int64_t front = std::numeric_limits<std::int64_t>::max();
        for (int j = 1; j <= rows_; ++j) {
            next[static_cast<std::size_t>(j)] = spans_[static_cast<std::size_t>(j)].lo;
            front = std::min(front, spans_[static_cast<std::size_t>(j)].lo + j - 1);
        }
        for (bool busy = true; busy;) {
            busy = false;
            front += tile_;
            for (int j = 1; j <= rows_; ++j) {
                const Span span = spans_[static_cast<std::size_t>(j)];
                std::int64_t& y = next[static_cast<std::size_t>(j)];
                const std::int64_t last = std::min(span.hi, front - j);
                for (; y <= last; ++y) compute(j, y);
                busy |= y <= span.hi;
            }
        }
    }

private:
    mp_limb_t* cell(int j, std::int64_t y) {
        if (j == rows_) return out_.limbs.data() + static_cast<std::size_t>(y - out_.span.lo) * stride_;
        return rings_[static_cast<std::size_t>(j)].data() +
               static_cast<std::size_t>(y % ring_cells_) * stride_;
    }

    // Cell y of row j, or null where row j holds no cell.
    const mp_limb_t* read(int j, std::int64_t y) {
        const Span span = spans_[static_cast<std::size_t>(j)];
        if (!span.contains(y)) return nullptr;
        if (j == 0) return top_.at(y);
        return cell(j, y);
    }

    void compute(int j, std::int64_t y) {
        const auto width = static_cast<mp_size_t>(top_.width) + j;
        const std::int64_t s = offsets_[static_cast<std::size_t>(j) - 1];
        const mp_limb_t* down_left_source = read(j - 1, y + s);
        const mp_limb_t* down_right_source = read(j - 1, y + s - 1);
        const mp_limb_t* left = read(j, y - 1);
        mp_limb_t* target = cell(j, y);

        if (down_left_source && down_right_source) {
            [[maybe_unused]] const mp_limb_t carry =
                mpn_add_n(target, down_left_source, down_right_source, width);
            assert(carry == 0);
        } else if (down_left_source || down_right_source) {
            mpn_copyi(target, down_left_source ? down_left_source : down_right_source, width);
        } else {
            mpn_zero(target, width);
        }
        if (left) {
            [[maybe_unused]] const mp_limb_t carry = mpn_add_n(target, target, left, width);
            assert(carry == 0);
        }
        target[width] = 0;
    }

    const LimbRow& top_;
    std::vector<Span> spans_;               // rows 0..K
    std::vector<std::int64_t> offsets_;     // offsets of rows 0..K-1
    std::size_t stride_;
    int rows_;                              // K
    LimbRow& out_;
    std::vector<std::vector<mp_limb_t>>& rings_;
    std::int64_t tile_ = 1;
    std::int64_t ring_cells_ = 4;
};

// The least width that holds every cell of the row.
std::size_t used_width(const LimbRow& row) {
    std::size_t used = 1;
    for (std::size_t at = 0; at < row.limbs.size(); at += row.stride) {
        for (std::size_t i = row.width; i > used; --i) {
            if (row.limbs[at + i - 1] != 0) {
                used = i;
                break;
            }
        }
    }
    return used;
}

// Copies the row's cells to a new, larger stride.
void restride(LimbRow& row, std::size_t stride) {
    std::vector<mp_limb_t> limbs(static_cast<std::size_t>(row.span.size()) * stride, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(row.span.size()); ++i) {
        std::copy_n(row.limbs.begin() + static_cast<std::ptrdiff_t>(i * row.stride), row.width + 1,
                    limbs.begin() + static_cast<std::ptrdiff_t>(i * stride));
    }
    row.limbs = std::move(limbs);
    row.stride = stride;
}

}  // namespace

LimbRow sweep_limbs(Corridor& corridor, std::int64_t target_row, LimbRow row,
                    const BandShape& shape) {
    LimbRow out;
    std::vector<std::vector<mp_limb_t>> rings;
    while (corridor.row() < target_row && !row.span.empty()) {
        const int rows = static_cast<int>(
            std::min<std::int64_t>(shape.band_rows, target_row - corridor.row()));
        // Room for the band's growth and the zero limb past it; grown by half
        // again each time, so the rows are reallocated only a few times.
        const std::size_t needed = row.width + static_cast<std::size_t>(rows) + 1;
        if (needed > row.stride) {
            restride(row, std::max(row.stride + row.stride / 2, needed));
            out.limbs.clear();
            out.limbs.shrink_to_fit();
        }
        std::vector<Span> spans{row.span};
        std::vector<std::int64_t> offsets;
        for (int j = 1; j <= rows; ++j) {
            offsets.push_back(row_offset(corridor.row()));
            corridor.step();
            spans.push_back(corridor.span());
            if (spans.back().empty()) return LimbRow{};
        }
        Band(row, std::move(spans), std::move(offsets), shape.ring_bytes, out, rings).run();
        out.width = used_width(out);
        std::swap(row, out);
    }
    return row;
}

}  // namespace brickpaths::detail
