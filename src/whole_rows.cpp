#include "whole_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "board.hpp"
#include "sweep.hpp"

namespace brickpaths {

namespace {

using Poly = std::vector<mpz_class>;    // coefficients, lowest power first
using Matrix = std::vector<std::vector<mpz_class>>;

// The map from the counts of a whole odd row r >= 1 (n cells) to those of
// row r + 2, through the even row between (n - 1 cells): each row is its
// left neighbour plus the cells above that lead down to it.
Matrix two_row_transfer(std::int64_t n) {
    const auto size = static_cast<std::size_t>(n);
    Matrix transfer(size, std::vector<mpz_class>(size));
    for (std::size_t x = 0; x < size; ++x) {
        std::vector<mpz_class> odd(size + 2);  // columns 0..n+1, the ends 0
        odd[x + 1] = 1;
        std::vector<mpz_class> even(size + 1);  // columns 0..n, only 1..n-1 on the board
        for (std::size_t y = 1; y + 1 <= size; ++y) even[y] = even[y - 1] + odd[y + 1] + odd[y];
        even[size] = 0;
        mpz_class left = 0;
        for (std::size_t y = 1; y <= size; ++y) {
            left += even[y] + even[y - 1];
            transfer[y - 1][x] = left;
        }
    }
    return transfer;
}

// det(xI - m) = x^n + c[n-1] x^(n-1) + ... + c[0], by Faddeev and LeVerrier:
// M_k = m M_(k-1) + c[n-k+1] I, c[n-k] = -trace(m M_k) / k, exact in integers.
Poly characteristic_polynomial(const Matrix& m) {
    const std::size_t n = m.size();
    Poly c(n + 1);
    c[n] = 1;
    Matrix previous(n, std::vector<mpz_class>(n));  // M_0 = 0
    for (std::size_t k = 1; k <= n; ++k) {
        Matrix current(n, std::vector<mpz_class>(n));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                mpz_class sum = 0;
                for (std::size_t l = 0; l < n; ++l) sum += m[i][l] * previous[l][j];
                current[i][j] = sum;
            }
            current[i][i] += c[n - k + 1];
        }
        mpz_class trace = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t l = 0; l < n; ++l) trace += m[i][l] * current[l][i];
        }
        c[n - k] = -trace / static_cast<unsigned long>(k);
        previous = std::move(current);
    }
    return c;
}

// One integer holding the coefficients `slot_limbs` limbs apart, each a
// signed number: the positive ones are laid down as they are and the
// negative ones subtracted, so no slot needs more than its own room.
mpz_class pack(const Poly& a, std::size_t slot_limbs) {
    mpz_class sums[2];  // of the positive, and of the magnitudes of the negative
    for (int sign = 0; sign < 2; ++sign) {
        const std::size_t limbs = a.size() * slot_limbs;
        mp_limb_t* out = mpz_limbs_write(sums[sign].get_mpz_t(), static_cast<mp_size_t>(limbs));
        std::fill(out, out + limbs, mp_limb_t{0});
        for (std::size_t i = 0; i < a.size(); ++i) {
            if ((sgn(a[i]) < 0) != (sign == 1)) continue;
            const mpz_srcptr value = a[i].get_mpz_t();
            std::copy_n(mpz_limbs_read(value), mpz_size(value), out + i * slot_limbs);
        }
        mpz_limbs_finish(sums[sign].get_mpz_t(), static_cast<mp_size_t>(limbs));
    }
    return sums[0] - sums[1];
}

// The inverse of pack for `count` slots: each slot read as a signed number in
// [-2^(B-1), 2^(B-1)), B its width in bits, borrowing from the slot above.
Poly unpack(const mpz_class& packed, std::size_t count, std::size_t slot_limbs) {
    const mpz_class magnitude = abs(packed);
    const mpz_srcptr source = magnitude.get_mpz_t();
    const mp_limb_t* limbs = mpz_limbs_read(source);
    const std::size_t size = mpz_size(source);
    Poly a(count);
    bool borrow = false;
    mpz_class slot_value;
    mpz_class whole;
    mpz_ui_pow_ui(whole.get_mpz_t(), 2, 64 * slot_limbs);
    const mpz_class half = whole / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t first = i * slot_limbs;
        const std::size_t used = first >= size ? 0 : std::min(slot_limbs, size - first);
        mpz_t view;
        slot_value = mpz_class(mpz_roinit_n(view, limbs + first, static_cast<mp_size_t>(used)));
        if (borrow) slot_value += 1;
        borrow = slot_value >= half;
        if (borrow) slot_value -= whole;
        a[i] = sgn(packed) < 0 ? mpz_class(-slot_value) : slot_value;
    }
    return a;
}

std::size_t bits_of(const Poly& a) {
    std::size_t bits = 1;
    for (const mpz_class& c : a) bits = std::max(bits, mpz_sizeinbase(c.get_mpz_t(), 2));
    return bits;
}

// a * b modulo the monic `modulus` of degree n (a and b of n coefficients).
Poly multiply_mod(const Poly& a, const Poly& b, const Poly& modulus) {
    const std::size_t n = modulus.size() - 1;
    // A product coefficient is a sum of n products: room for that and a sign.
    const std::size_t bits = bits_of(a) + bits_of(b) + std::bit_width(n) + 2;
    const std::size_t slot_limbs = (bits + 63) / 64;
    Poly product = unpack(pack(a, slot_limbs) * pack(b, slot_limbs), 2 * n - 1, slot_limbs);
    for (std::size_t i = 2 * n - 2; i >= n; --i) {
        if (product[i] == 0) continue;
        for (std::size_t j = 0; j < n; ++j) product[i - n + j] -= product[i] * modulus[j];
    }
    product.resize(n);
    return product;
}

// x^k modulo the monic `modulus`, by squaring.
Poly power_of_x_mod(std::uint64_t k, const Poly& modulus, const Progress& progress) {
    const std::size_t n = modulus.size() - 1;
    Poly result(n);
    result[0] = 1;
    const int bits = static_cast<int>(std::bit_width(k));
    for (int bit = bits - 1; bit >= 0; --bit) {
        // Each squaring doubles the coefficients, so it costs about as much
        // as all before it.
        progress.report(std::ldexp(1.0, bits - 1 - bit - bits));
        result = multiply_mod(result, result, modulus);
        if ((k >> bit) & 1) {  // times x
            const mpz_class top = result[n - 1];
            for (std::size_t i = n - 1; i > 0; --i) result[i] = result[i - 1];
            result[0] = 0;
            for (std::size_t j = 0; j < n; ++j) result[j] -= top * modulus[j];
        }
    }
    return result;
}

}  // namespace

bool whole_rows_applies(const BoardParameters& p, std::int32_t, std::int32_t r) {
    return p.n >= 2 && p.n <= 40 && std::int64_t{p.d} - r > 4 * std::int64_t{p.n} + 16;
}

std::optional<mpz_class> count_whole_rows(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                          std::int64_t min_middle_rows, const Progress& progress,
                                          const BandShape& shape) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    const std::int64_t n = p.n;
    if (n < 2) return std::nullopt;

    // The first odd row from 1 on that the corridor holds whole.
    Corridor corridor(n, x, r, p.c, p.d);
    while (corridor.row() < p.d) {
        const Span span = corridor.span();
        if (span.empty()) return std::nullopt;
        const bool whole = span.lo == 1 && span.hi == row_length(n, corridor.row());
        if (corridor.row() >= 1 && corridor.row() % 2 == 1 && whole) break;
        if (corridor.row() >= std::max<std::int64_t>(r, 1) + 4 * n + 8) return std::nullopt;
        corridor.step();
    }
    const std::int64_t first = corridor.row();
    // The last odd row above the target that is still whole: an odd row r is
    // whole once the target's reach there, c + offset_prefix(d) - (r - 1) / 2,
    // is at least n.
    const std::int64_t reach = p.c + offset_prefix(p.d);
    std::int64_t last = std::min<std::int64_t>(p.d - 1, 2 * (reach - n) + 1);
    if (last % 2 == 0) --last;
    if (last - first < min_middle_rows) return std::nullopt;
    const Span last_span = Corridor(n, 1, last, p.c, p.d).span();
    if (last_span.lo != 1 || last_span.hi != n) return std::nullopt;

    // Paths from the start to each cell of the first whole row, and from each
    // cell of the last one on to the target with a move down first: from
    // (y, last) minus those that move right first, which are the paths from
    // (y + 1, last).
    const auto size = static_cast<std::size_t>(n);
    std::vector<mpz_class> arriving(size);
    std::vector<mpz_class> leaving(size + 1);
    for (std::size_t y = 0; y < size; ++y) {
        BoardParameters to_cell = p;
        to_cell.c = static_cast<std::int32_t>(y + 1);
        to_cell.d = static_cast<std::int32_t>(first);
        arriving[y] = count_sweep(to_cell, x, r, {}, shape);
        leaving[y] = count_sweep(p, static_cast<std::int32_t>(y + 1), static_cast<std::int32_t>(last), {},
                                 shape);
    }
    for (std::size_t y = 0; y < size; ++y) leaving[y] -= leaving[y + 1];

    // The count is leaving . T^k arriving for k = (last - first) / 2. By
    // Cayley and Hamilton T^k is the remainder of x^k modulo T's
    // characteristic polynomial taken at T, so the count is that remainder's
    // coefficients against leaving . T^i arriving for i < n.
    const Matrix transfer = two_row_transfer(n);
    const Poly modulus = characteristic_polynomial(transfer);
    const Poly remainder = power_of_x_mod(static_cast<std::uint64_t>((last - first) / 2), modulus, progress);
    mpz_class count = 0;
    std::vector<mpz_class> power = arriving;  // T^i arriving
    for (std::size_t i = 0; i < size; ++i) {
        mpz_class term = 0;
        for (std::size_t y = 0; y < size; ++y) term += leaving[y] * power[y];
        count += remainder[i] * term;
        std::vector<mpz_class> next(size);
        for (std::size_t row = 0; row < size; ++row) {
            for (std::size_t col = 0; col < size; ++col) next[row] += transfer[row][col] * power[col];
        }
        power = std::move(next);
    }
    return count;
}

}  // namespace brickpaths
