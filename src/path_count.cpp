#include "path_count.hpp"

#include <utility>
#include <vector>

#include "board.hpp"

namespace brickpaths {

namespace {

// Counts of one row over a span of its columns; columns outside hold 0.
class CountRow {
public:
    Span span{1, 0};

    const mpz_class& at(std::int64_t x) const {
        return span.contains(x) ? counts_[static_cast<std::size_t>(x - span.lo)] : zero_;
    }
    mpz_class& operator[](std::int64_t x) {
        return counts_[static_cast<std::size_t>(x - span.lo)];
    }
    // Keeps the old values' storage, so big counts are not reallocated per row.
    void reset(Span s) {
        span = s;
        if (counts_.size() < static_cast<std::size_t>(s.size())) {
            counts_.resize(static_cast<std::size_t>(s.size()));
        }
    }

private:
    std::vector<mpz_class> counts_;
    inline static const mpz_class zero_{0};
};

}  // namespace

mpz_class f(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    if (x <= 0 || x > row_length(p.n, r) || r > p.d) return 0;
    if (x == p.c && r == p.d) return 1;

    // Forward sweep. paths(y, k), the number of sequences from (x, r) to cell
    // (y, k), is paths(y - 1, k) + paths(y + s, k - 1) + paths(y + s - 1, k - 1)
    // with s = row_offset(k - 1): the left neighbour, then the cells of the row
    // above whose down-left and down-right moves land on (y, k). Row r is 1 from
    // the start on. Each row reads only the row above and its own left part,
    // so two rows are kept, and each spans only the corridor's columns: cells
    // off it are on no path to the target and count as 0.
    Corridor corridor(p.n, x, r, p.c, p.d);
    CountRow above;
    CountRow row;
    row.reset(corridor.span());
    for (std::int64_t y = row.span.lo; y <= row.span.hi; ++y) row[y] = 1;

    while (corridor.row() < p.d) {
        if (row.span.empty()) return 0;
        const std::int64_t s = row_offset(corridor.row());
        corridor.step();
        std::swap(above, row);
        row.reset(corridor.span());
        for (std::int64_t y = row.span.lo; y <= row.span.hi; ++y) {
            mpz_class& cell = row[y];
            cell = above.at(y + s);
            cell += above.at(y + s - 1);
            if (y > row.span.lo) cell += row[y - 1];
        }
    }
    return row.span.contains(p.c) ? row.at(p.c) : mpz_class(0);
}

}  // namespace brickpaths
