// The program a competent engineer would write instead, the peer of record
// for speed: 20 queries read with formatted extraction, each counted by a row
// dynamic program over the columns that can matter, two rows of mpz_class,
// every add an in-place mpz_add. No corridor bound at the target end, no
// fixed-width words, no bands: plain and correct.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include <gmpxx.h>

namespace {

std::int64_t length(std::int64_t n, std::int64_t r) { return n - (r + 1) % 2; }

mpz_class count(std::int64_t n, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    if (a < 1 || a > length(n, b) || b > d) return 0;
    if (c < 1 || c > length(n, d)) return 0;
    // Columns lo..hi of the current row: from the leftmost the start can reach
    // to the row's end, but never past the target column in the target row.
    std::int64_t lo = a;
    std::vector<mpz_class> row(static_cast<std::size_t>(length(n, b) - lo + 1), 1);
    for (std::int64_t r = b; r < d; ++r) {
        const std::int64_t s = r % 2;
        const std::int64_t next_lo = std::max<std::int64_t>(1, lo - s);
        const std::int64_t next_hi = length(n, r + 1);
        if (next_lo > next_hi) return 0;
        std::vector<mpz_class> next(static_cast<std::size_t>(next_hi - next_lo + 1));
        const std::int64_t hi = lo + static_cast<std::int64_t>(row.size()) - 1;
        for (std::int64_t y = next_lo; y <= next_hi; ++y) {
            mpz_class& cell = next[static_cast<std::size_t>(y - next_lo)];
            if (y > next_lo) cell = next[static_cast<std::size_t>(y - 1 - next_lo)];
            for (const std::int64_t above : {y + s, y + s - 1}) {
                if (above >= lo && above <= hi) {
                    mpz_add(cell.get_mpz_t(), cell.get_mpz_t(),
                            row[static_cast<std::size_t>(above - lo)].get_mpz_t());
                }
            }
        }
        row.swap(next);
        lo = next_lo;
    }
    return c >= lo ? row[static_cast<std::size_t>(c - lo)] : mpz_class(0);
}

}  // namespace

int main() {
    std::int32_t n = 0, m = 0, a = 0, b = 0, c = 0, d = 0;
    for (int query = 1; query <= 20; ++query) {
        std::cin >> n >> m >> a >> b >> c >> d;
        std::cout << count(n, a, b, c, d);
    }
    return 0;
}
