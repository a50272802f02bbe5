// The path count exactly as first written down: plain recursion in 32-bit
// arithmetic, no table, time proportional to the count. Slow on purpose; it
// is the reference the engine is compared with on small boards.
#pragma once

#include <cstdint>

#include "board/board.hpp"

namespace brickpaths::testing {

inline std::int32_t plain_recursion_f(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    if (x <= 0) return 0;
    if (x > p.n - (r + 1) % 2) return 0;
    if (r > p.d) return 0;
    if (x == p.c && r == p.d) return 1;
    return plain_recursion_f(p, x - r % 2, r + 1) + plain_recursion_f(p, x - r % 2 + 1, r + 1) +
           plain_recursion_f(p, x + 1, r);
}

}  // namespace brickpaths::testing
