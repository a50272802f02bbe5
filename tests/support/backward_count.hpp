// A second way to the same counts, for boards too big for the plain
// recursion: tabulate f itself over the whole board, from the target row up
// and right to left within a row, each cell being the sum of the three cells
// its moves lead to. It shares no code with the engine (which sweeps forward
// from the start over a corridor), so agreement on large counts means both
// are right.
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "board/board.hpp"

namespace brickpaths::testing {

inline mpz_class backward_count(const BoardParameters& p) {
    const auto length = [&](std::int64_t r) { return std::int64_t{p.n} - (r + 1) % 2; };
    if (p.b > p.d) return 0;
    // below[x] holds f(x, r + 1) for the row under the current one; index 0 and
    // indexes past the row's end stay 0.
    const std::int64_t width = std::max<std::int64_t>({length(0), length(1), length(-2), 0}) + 3;
    std::vector<mpz_class> below(static_cast<std::size_t>(width));
    std::vector<mpz_class> row(static_cast<std::size_t>(width));
    for (std::int64_t r = p.d; r >= p.b; --r) {
        for (auto& cell : row) cell = 0;
        const std::int64_t s = r % 2;
        for (std::int64_t x = length(r); x >= 1; --x) {
            mpz_class& cell = row[static_cast<std::size_t>(x)];
            if (r == p.d) {
                cell = x <= p.c && p.c <= length(r) ? 1 : 0;
                continue;
            }
            const auto at = [&](std::int64_t y) -> mpz_class {
                return y >= 1 && y < width ? below[static_cast<std::size_t>(y)] : mpz_class(0);
            };
            cell = at(x - s) + at(x - s + 1) + row[static_cast<std::size_t>(x + 1)];
        }
        std::swap(below, row);
    }
    return p.a >= 1 && p.a < width ? below[static_cast<std::size_t>(p.a)] : mpz_class(0);
}

}  // namespace brickpaths::testing
