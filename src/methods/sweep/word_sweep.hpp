// The sweep while every count fits a machine word (64 or 128 bits): rows of
// plain words, each add checked for overflow.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.hpp"
#include "machine/memory_budget.hpp"

namespace brickpaths::detail {

__extension__ typedef unsigned __int128 u128;

// One row of counts over a span, with two zero cells of padding on each side:
// the cells a row below reads lie at most two columns outside the span (see
// next_word_row), so reads need no bounds test.
template <class Word>
struct WordRow {
    static constexpr std::int64_t padding = row_padding;

    Span span{1, 0};
    std::vector<Word> cells;

    Word* at(std::int64_t x) { return cells.data() + (x - span.lo + padding); }
    const Word* at(std::int64_t x) const { return cells.data() + (x - span.lo + padding); }

    void reset(Span s) {
        span = s;
        const auto count = static_cast<std::size_t>(s.size() + 2 * padding);
        refuse_if_rows_cannot_fit(count, sizeof(Word));
        cells.assign(count, Word{0});
    }
};

// Fills `row` (over `span`) from the row above it, `above`, whose offset is
// s: cell y is its left neighbour plus the cells y + s and y + s - 1 above.
// Those lie within one column left of above's span and two right of it (the
// corridor's ends move by at most that much from row to row), so inside the
// padding. Returns false, leaving `row` unusable, if a count overflows Word.
template <class Word>
bool next_word_row(const WordRow<Word>& above, std::int64_t s, Span span, WordRow<Word>& row) {
    row.reset(span);
    Word left = 0;
    bool overflow = false;
    for (std::int64_t y = span.lo; y <= span.hi; ++y) {
        Word cell;
        overflow |= __builtin_add_overflow(*above.at(y + s), *above.at(y + s - 1), &cell);
        overflow |= __builtin_add_overflow(cell, left, &cell);
        *row.at(y) = cell;
        left = cell;
    }
    return !overflow;
}

// Sweeps down the corridor while the counts fit Word, swapping `row` and
// `spare`. Returns true when `row` holds the target row; false when the next
// row would overflow, with `row` and `corridor` still at the last row that fit.
template <class Word>
bool sweep_words(Corridor& corridor, std::int64_t target_row, WordRow<Word>& row,
                 WordRow<Word>& spare) {
    while (corridor.row() < target_row && !row.span.empty()) {
        const Corridor before = corridor;
        const std::int64_t s = row_offset(corridor.row());
        corridor.step();
        if (!next_word_row(row, s, corridor.span(), spare)) {
            corridor = before;
            return false;
        }
        std::swap(row, spare);
    }
    return true;
}

// The same row in a wider word.
template <class Wide, class Narrow>
WordRow<Wide> widen(const WordRow<Narrow>& narrow) {
    WordRow<Wide> wide;
    wide.span = narrow.span;
    wide.cells.assign(narrow.cells.begin(), narrow.cells.end());
    return wide;
}

}  // namespace brickpaths::detail
