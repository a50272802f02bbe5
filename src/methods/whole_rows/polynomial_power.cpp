#include "methods/whole_rows/polynomial_power.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace brickpaths {

namespace {

// One integer holding the coefficients `slot_limbs` limbs apart, each a
// signed number: the positive ones are laid down as they are and the
// negative ones subtracted, so no slot needs more than its own room.
mpz_class pack(const Poly& a, std::size_t slot_limbs) {
    mpz_class sums[2];  // of the positive, and of the magnitudes of the negative
    const bool any_negative =
        std::any_of(a.begin(), a.end(), [](const mpz_class& c) { return sgn(c) < 0; });
    for (int sign = 0; sign < (any_negative ? 2 : 1); ++sign) {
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
    if (any_negative) mpz_sub(sums[0].get_mpz_t(), sums[0].get_mpz_t(), sums[1].get_mpz_t());
    return std::move(sums[0]);
}

// The inverse of pack for `count` slots: each slot read as a signed number in
// [-2^(B-1), 2^(B-1)), B its width in bits, borrowing from the slot above.
Poly unpack(const mpz_class& packed, std::size_t count, std::size_t slot_limbs) {
    // GMP keeps the magnitude's limbs whatever the sign.
    const mpz_srcptr source = packed.get_mpz_t();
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

// The first `count` coefficients of a * b (neither empty), by one product
// of the packed coefficients; a square when a and b are one polynomial,
// which GMP does in about two thirds of the time.
Poly product_low(const Poly& a, const Poly& b, std::size_t count) {
    // A product coefficient is a sum of up to min(|a|, |b|) products: room
    // for that and a sign.
    const std::size_t bits =
        bits_of(a) + bits_of(b) + std::bit_width(std::min(a.size(), b.size())) + 2;
    const std::size_t slot_limbs = (bits + 63) / 64;
    mpz_class product = pack(a, slot_limbs);
    if (&a == &b) {
        mpz_mul(product.get_mpz_t(), product.get_mpz_t(), product.get_mpz_t());
    } else {
        product *= pack(b, slot_limbs);
    }
    return unpack(product, count, slot_limbs);
}

// Products modulo the monic `modulus` P of degree n. The quotient of a
// product S (degree 2n - 2) by P is read off the reversed S times the power
// series 1 / rev(P) to n - 1 terms, so the reduction is two more packed
// products (Barrett's method for polynomials), where reducing term by term
// takes (n - 1) n products of a coefficient of S by one of P. The latter
// wins while P's coefficients are a few limbs and n is small.
class Reducer {
public:
    Reducer(const Poly& modulus, PowerReduction how) : modulus_(modulus) {
        const std::size_t n = modulus.size() - 1;
        low_modulus_.assign(modulus.begin(), modulus.end() - 1);
        bool by_series = how == PowerReduction::series;
        if (how == PowerReduction::automatic) {
            by_series = reduces_by_series(n, bits_of(modulus));
        }
        if (!by_series || n < 2) return;
        // rev(P) = 1 + P[n-1] x + ... + P[0] x^n; its inverse I has I[0] = 1
        // and rev(P) I = 1 in every later term below x^(n-1).
        inverse_.resize(n - 1);
        inverse_[0] = 1;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            mpz_class sum = 0;
            for (std::size_t j = 1; j <= i; ++j) sum += modulus[n - j] * inverse_[i - j];
            inverse_[i] = -sum;
        }
    }

    Poly multiply(const Poly& a, const Poly& b) const {
        const std::size_t n = modulus_.size() - 1;
        Poly product = product_low(a, b, 2 * n - 1);
        if (n < 2) return product;
        if (inverse_.empty()) {
            for (std::size_t i = 2 * n - 2; i >= n; --i) {
                if (product[i] == 0) continue;
                for (std::size_t j = 0; j < n; ++j) {
                    mpz_submul(product[i - n + j].get_mpz_t(), product[i].get_mpz_t(),
                               modulus_[j].get_mpz_t());
                }
            }
        } else {
            // The top coefficients are read only here: moved, not copied.
            Poly top(
                std::make_move_iterator(product.rbegin()),
                std::make_move_iterator(product.rbegin() + static_cast<std::ptrdiff_t>(n - 1)));
            product.resize(n);
            Poly quotient = product_low(top, inverse_, n - 1);
            std::reverse(quotient.begin(), quotient.end());
            const Poly multiple = product_low(quotient, low_modulus_, n);
            for (std::size_t j = 0; j < n; ++j) product[j] -= multiple[j];
        }
        product.resize(n);
        return product;
    }

private:
    const Poly& modulus_;
    Poly low_modulus_;  // P[0..n-1]
    Poly inverse_;      // 1 / rev(P) to n - 1 terms, or empty to reduce term by term
};

}  // namespace

bool reduces_by_series(std::size_t n, std::size_t modulus_bits) {
    return static_cast<double>(n) * static_cast<double>(modulus_bits) >= 1e5;
}

Poly power_of_x_mod(std::uint64_t k, const Poly& modulus, const Progress& progress,
                    PowerReduction how) {
    const std::size_t n = modulus.size() - 1;
    const Reducer reducer(modulus, how);
    Poly result(n);
    result[0] = 1;
    const int bits = static_cast<int>(std::bit_width(k));
    for (int bit = bits - 1; bit >= 0; --bit) {
        // Each squaring doubles the coefficients, so it costs a little more
        // than all before it together: about 2.15 times the one before (the
        // products' n log n and more).
        const auto share_before = [bits](int squarings) {
            constexpr double growth = 2.15;
            return (std::pow(growth, squarings) - 1) / (std::pow(growth, bits) - 1);
        };
        progress.report(share_before(bits - 1 - bit), share_before(bits - bit));
        result = reducer.multiply(result, result);
        if ((k >> bit) & 1) {  // times x
            const mpz_class top = result[n - 1];
            for (std::size_t i = n - 1; i > 0; --i) result[i] = result[i - 1];
            result[0] = 0;
            for (std::size_t j = 0; j < n; ++j) {
                mpz_submul(result[j].get_mpz_t(), top.get_mpz_t(), modulus[j].get_mpz_t());
            }
        }
    }
    return result;
}

}  // namespace brickpaths
