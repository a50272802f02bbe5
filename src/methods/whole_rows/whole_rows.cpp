#include "methods/whole_rows/whole_rows.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "board/board.hpp"
#include "machine/thread_count.hpp"
#include "methods/machine_speeds.hpp"
#include "methods/whole_rows/characteristic_polynomial.hpp"
#include "methods/whole_rows/polynomial_power.hpp"

namespace brickpaths {

namespace {

std::optional<WholeMiddle> whole_middle(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    if (p.n > whole_rows_widest) return std::nullopt;
    return whole_row_middle(p.n, x, r, p.c, p.d);
}

// Counts of the odd row r >= 1 to those of row r + 2, in place: each even
// cell is its left neighbour plus the two odd cells above it, and each odd
// cell its left neighbour plus the two even cells above it.
template <class Number>
void apply_transfer(std::vector<Number>& odd, std::vector<Number>& even) {
    const std::size_t n = odd.size();
    even.assign(n + 1, Number(0));  // columns 0..n, only 1..n-1 on the board
    for (std::size_t y = 1; y < n; ++y) even[y] = even[y - 1] + odd[y] + odd[y - 1];
    Number left(0);
    for (std::size_t y = 1; y <= n; ++y) {
        left += even[y] + even[y - 1];
        odd[y - 1] = left;
    }
}

// Row counts as vectors of columns 1..row_length (index 0 is column 1).
using Row = std::vector<mpz_class>;

mpz_class cell(const Row& row, std::int64_t column) {
    return column >= 1 && column <= static_cast<std::int64_t>(row.size())
               ? row[static_cast<std::size_t>(column - 1)]
               : mpz_class(0);
}

// Paths from (x, r) to every cell of row `to` > r (the target lies below).
Row paths_to_row(std::int64_t n, std::int64_t x, std::int64_t r, std::int64_t to) {
    Row row(static_cast<std::size_t>(row_length(n, r)));
    for (std::int64_t y = x; y <= row_length(n, r); ++y) row[static_cast<std::size_t>(y - 1)] = 1;
    for (std::int64_t k = r + 1; k <= to; ++k) {
        const std::int64_t s = row_offset(k - 1);
        Row next(static_cast<std::size_t>(row_length(n, k)));
        mpz_class left = 0;
        for (std::int64_t y = 1; y <= row_length(n, k); ++y) {
            left += cell(row, y + s) + cell(row, y + s - 1);
            next[static_cast<std::size_t>(y - 1)] = left;
        }
        row = std::move(next);
    }
    return row;
}

// Paths from every cell of row `from` < d to the target (c, d): from row d
// up, each cell its right neighbour plus its two cells below.
Row paths_from_row(std::int64_t n, std::int64_t from, std::int64_t c, std::int64_t d) {
    Row row(static_cast<std::size_t>(std::max<std::int64_t>(0, row_length(n, d))));
    if (c <= row_length(n, d)) {
        for (std::int64_t y = 1; y <= c; ++y) row[static_cast<std::size_t>(y - 1)] = 1;
    }
    for (std::int64_t k = d - 1; k >= from; --k) {
        const std::int64_t s = row_offset(k);
        Row above(static_cast<std::size_t>(row_length(n, k)));
        mpz_class right = 0;
        for (std::int64_t y = row_length(n, k); y >= 1; --y) {
            right += cell(row, y - s) + cell(row, y - s + 1);
            above[static_cast<std::size_t>(y - 1)] = right;
        }
        row = std::move(above);
    }
    return row;
}

}  // namespace

namespace detail {

UnitHessenberg two_row_transfer(std::int64_t n) {
    UnitHessenberg transfer(n);
    const auto size = static_cast<std::size_t>(n);
    std::vector<std::uint32_t> odd;
    std::vector<std::uint32_t> even;
    for (std::size_t x = 0; x < size; ++x) {
        odd.assign(size, 0);
        odd[x] = 1;
        apply_transfer(odd, even);
        // Column x reaches no row above x - 1, and row x - 1 by the single
        // path straight down and right: the shape characteristic_polynomial
        // takes.
        for (std::size_t y = 0; y + 1 < x; ++y) {
            if (odd[y] != 0) throw std::logic_error("two_row_transfer: not lower Hessenberg");
        }
        if (x > 0 && odd[x - 1] != 1)
            throw std::logic_error("two_row_transfer: not unit above the diagonal");
        for (std::size_t y = x; y < size; ++y) {
            transfer.at(static_cast<std::int64_t>(y), static_cast<std::int64_t>(x)) = odd[y];
        }
    }
    return transfer;
}

}  // namespace detail

bool whole_rows_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return whole_middle(p, x, r).has_value();
}

std::optional<mpz_class> count_whole_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                          std::int64_t min_middle_rows, const Progress& progress,
                                          unsigned threads) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    const std::optional<WholeMiddle> middle = whole_middle(p, x, r);
    if (!middle || middle->last - middle->first < min_middle_rows) return std::nullopt;
    const std::int64_t n = p.n;
    const auto size = static_cast<std::size_t>(n);

    // Paths from the start to each cell of the first whole row, and from each
    // cell of the last one on to the target with a move down first: from
    // (y, last) minus those that move right first, which are the paths from
    // (y + 1, last).
    const Row arriving = paths_to_row(n, x, r, middle->first);
    Row leaving = paths_from_row(n, middle->last, p.c, p.d);
    for (std::size_t y = 0; y + 1 < size; ++y) leaving[y] -= leaving[y + 1];

    // The count is leaving . T^k arriving for k = (last - first) / 2. By
    // Cayley and Hamilton T^k is the remainder of x^k modulo T's
    // characteristic polynomial taken at T, so the count is that remainder's
    // coefficients against leaving . T^i arriving for i < n.
    // T is totally nonnegative: each half step is a bidiagonal map of ones
    // (a cell takes its two cells above) followed by running sums (a cell
    // adds its left neighbour), both totally nonnegative, and so is their
    // product. Its eigenvalues are therefore real and nonnegative, which the
    // tighter bound on the polynomial's coefficients needs.
    const UnitHessenberg transfer = detail::two_row_transfer(n);
    const Poly modulus = characteristic_polynomial(
        transfer, nonnegative_spectrum_coefficient_bits(transfer), threads);
    const Poly remainder = power_of_x_mod(
        static_cast<std::uint64_t>((middle->last - middle->first) / 2), modulus, progress);
    mpz_class count = 0;
    Row power = arriving;  // T^i arriving
    Row even;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) apply_transfer(power, even);
        mpz_class term = 0;
        for (std::size_t y = 0; y < size; ++y) term += leaving[y] * power[y];
        count += remainder[i] * term;
    }
    return count;
}

double whole_rows_seconds(const BoardParameters& p, std::int32_t, std::int32_t, double answer_bits,
                          unsigned threads) {
    const double n = p.n;
    const double limbs = std::max(0.0, answer_bits) / 64 + 1;
    // The characteristic polynomial: n^3 / 6 multiply-adds for each of its
    // primes, which the cores share. Its coefficients have about 1.75 n bits.
    const double primes = (2.33 * n + 2) / 31 + 2;
    const double cores = std::max(1u, threads);
    const double polynomial =
        n * n * n / 6 * primes * speeds::polynomial_multiply_add / std::min(cores, primes);
    const double modulus_bits = 1.75 * n + 1;
    const double modulus_limbs = modulus_bits / 64 + 1;
    // The squarings: one packed product each, at twice the size of the one
    // before, so all of them together cost about the last two.
    double power = 0;
    double packed = 0;
    if (reduces_by_series(static_cast<std::size_t>(n), static_cast<std::size_t>(modulus_bits))) {
        packed = n * (limbs + modulus_limbs) + 1;
        // The square, then two products of operands as wide as the square.
        power = 3.6 * packed * std::log2(packed + 1) * speeds::packed_limb_log;
    } else {
        packed = n * limbs + 1;
        power = packed * std::log2(packed + 1) * speeds::packed_limb_log +
                n * n * limbs * modulus_limbs * speeds::term_limb;
    }
    // The rows at the ends: some 6n rows of n cells of up to 8n bits.
    const double ends = n * n * n * speeds::end_cell_limb;
    return polynomial + power + ends;
}

Cost whole_rows_cost(const Shape& s) {
    const double n = s.p.n;
    // The squarings' peak, in bytes for each limb of the n coefficients at
    // the count's size: 66 at n = 3 to 81 at n = 100 reduced term by term,
    // 106 to 111 by the series (address space measured from n = 3 to 2000
    // and 10^5 to 10^8 rows, with 3% over for the estimate of the bits).
    const bool series =
        reduces_by_series(static_cast<std::size_t>(n), static_cast<std::size_t>(1.75 * n + 1));
    const double per_limb =
        1.03 * (series ? 112 : 70 + 12 * std::min(1.0, std::log10(std::max(n, 1.0)) / 2));
    const double power = per_limb * n * (s.limbs + 1);
    // Before them the characteristic polynomial: a triangle of 2 n^2 bytes
    // for each thread, one prime each at a time, and its residues.
    const double coefficient_bits = 2.33 * n;
    const auto threads =
        static_cast<double>(polynomial_threads(s.p.n, coefficient_bits, std::max(1u, s.threads)));
    const double polynomial =
        2 * n * n * threads + static_cast<double>(polynomial_primes(coefficient_bits)) * n * 8;
    return {whole_rows_seconds(s.p, s.x, s.r, s.answer_bits, s.threads),
            std::max(power, polynomial)};
}

}  // namespace brickpaths
