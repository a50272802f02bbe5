#include "numeric/decimal_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "machine/thread_count.hpp"
#include "machine/worker_threads.hpp"
#include "numeric/decimal_shared_work.hpp"
#include "numeric/reciprocal_division.hpp"
#include "numeric/threaded_product.hpp"

namespace brickpaths {

namespace {

using cut_offs::leaf_digits;
using cut_offs::products_from_digits;
using cut_offs::reciprocal_levels;
using cut_offs::split_from_digits;
using detail::divide_by_reciprocal;
using detail::guard_bits;
using detail::Piece;
using detail::PreparedKind;
using detail::reciprocal;
using detail::settle;
using detail::SharedWork;
using detail::Stopped;

// A value's digits by splits at powers of ten, on the threads that call
// work(): each thread takes the widest piece and splits it down to a leaf,
// leaving the smaller part of every split to the others.
// The few largest splits, which would keep one thread busy while the others
// wait, are made with threaded products: the top one from GMP's quotient by
// the top bits of its power alone (short, its divisor long), the next ones
// from reciprocals of their powers; the top power and the reciprocals are
// made by threads that would otherwise wait for the first pieces.
class Conversion {
public:
    Conversion(char* out, std::size_t digits, unsigned threads, std::size_t products_from,
               std::size_t blocks_from)
        : out_(out), shared_(threads), products_from_(products_from), blocks_from_(blocks_from) {
        // 10^m = 5^m 2^m: dividing by 5^m after a shift by m bits saves the
        // division the low m bits, which 10^m would only carry as zeros.
        std::size_t levels = 1;
        while ((leaf_digits << levels) < digits) ++levels;
        fives_.resize(levels);
        mpz_ui_pow_ui(fives_[0].get_mpz_t(), 5, leaf_digits);
        // All but the top one, which only the first piece's split divides
        // by: made beside that split's estimate, or by that split.
        for (std::size_t j = 1; j + 1 < levels; ++j) {
            fives_[j] = multiply_on_threads(fives_[j - 1], fives_[j - 1], threads, blocks_from_);
        }
        // The top power, then the reciprocals of the levels under the top
        // whose quotients are long enough for threaded products, in the
        // order the splits need them.
        const std::size_t top = fives_.size() - 1;
        if (top_split_by_products()) shared_.plan(PreparedKind::top_power, top);
        for (std::size_t j = top; j-- > 0 && top - j <= reciprocal_levels;) {
            if ((leaf_digits << j) < products_from_) break;
            shared_.plan(PreparedKind::reciprocal, j);
        }
    }

    void add(Piece piece) { shared_.add(std::move(piece)); }

    // Converts pieces until none is left or another thread failed.
    void work() {
        for (;;) {
            SharedWork::Task task = shared_.take();
            if (!task.piece && !task.to_make) return;
            try {
                if (task.to_make) {
                    make(*task.to_make);
                } else {
                    convert(std::move(*task.piece));
                }
            } catch (const Stopped&) {
                return;  // the failure is its maker's, passed on from there
            } catch (...) {
                shared_.fail();
                throw;
            }
            shared_.finished();
        }
    }

private:
    bool top_split_by_products() const {
        const std::size_t top = fives_.size() - 1;
        return top > 0 && (leaf_digits << top) >= products_from_;
    }

    // Bits of precision for the reciprocal of fives_[level]: half the
    // longest quotient by it, so that it costs half a division and its
    // splits two chunks.
    static mp_bitcnt_t precision(std::size_t level) {
        const auto quotient_bits =
            static_cast<mp_bitcnt_t>(static_cast<double>(leaf_digits << level) * 3.3219281) + 2;
        return quotient_bits / 2 + 2 * guard_bits;
    }

    const mpz_class& make(std::size_t i) {
        const std::size_t level = shared_.level(i);
        mpz_class value;
        if (shared_.kind(i) == PreparedKind::top_power) {
            const mpz_class& half = fives_[level - 1];
            value = multiply_on_threads(half, half, shared_.idle_threads(), blocks_from_);
        } else {
            value = reciprocal(fives_[level], precision(level));
        }
        return shared_.publish(i, std::move(value));
    }

    // The prepared number of that kind and level, made here when no thread
    // makes it yet; nullptr when it is not prepared at all.
    const mpz_class* prepared(PreparedKind kind, std::size_t level) {
        const SharedWork::Claim claim = shared_.claim(kind, level);
        return claim.to_make ? &make(*claim.to_make) : claim.ready;
    }

    // floor(x / 5^(2k)) or one less, for 5^k = fives_[top - 1], from its top
    // bits alone: x / 2^(2s) divided by (floor(5^k / 2^s) + 1)^2, which is
    // above 5^(2k) / 2^(2s) by a part in 2^(bits(q) + guard_bits - 1), so
    // that the estimate needs not wait for the top power; nullopt when
    // 5^k is too short for that (a quotient as long as the power).
    std::optional<mpz_class> top_estimate(const mpz_class& x) {
        const mpz_class& half = fives_[fives_.size() - 2];
        const mp_bitcnt_t half_bits = mpz_sizeinbase(half.get_mpz_t(), 2);
        const mp_bitcnt_t x_bits = mpz_sizeinbase(x.get_mpz_t(), 2);
        // The quotient is below 2^(x_bits - 2 (half_bits - 1)).
        const mp_bitcnt_t kept = x_bits + 2 - std::min(x_bits, 2 * half_bits) + guard_bits;
        if (half_bits < kept + guard_bits) return std::nullopt;
        const mp_bitcnt_t s = half_bits - kept;
        mpz_class above;
        mpz_fdiv_q_2exp(above.get_mpz_t(), half.get_mpz_t(), s);
        above += 1;
        above = multiply_on_threads(above, above, shared_.idle_threads(), blocks_from_);
        mpz_class estimate;
        mpz_fdiv_q_2exp(estimate.get_mpz_t(), x.get_mpz_t(), 2 * s);
        mpz_tdiv_q(estimate.get_mpz_t(), estimate.get_mpz_t(), above.get_mpz_t());
        return estimate;
    }

    // The quotient and remainder of x by fives_[j]: by its reciprocal where
    // one is prepared, the top level by its estimate and a threaded check
    // where the top split is by products, else by GMP (making the top power
    // first for the top level).
    void divide_by_level(std::size_t j, mpz_class x, mpz_class& quotient, mpz_class& remainder) {
        const std::size_t top = fives_.size() - 1;
        if (const mpz_class* inverse = j < top ? prepared(PreparedKind::reciprocal, j) : nullptr) {
            divide_by_reciprocal(std::move(x), fives_[j], *inverse, precision(j),
                                 shared_.idle_threads(), blocks_from_, quotient, remainder);
        } else if (j == top && top_split_by_products()) {
            std::optional<mpz_class> estimate = top_estimate(x);
            const mpz_class& power = *prepared(PreparedKind::top_power, top);
            if (estimate) {
                quotient = std::move(*estimate);
            } else {
                mpz_tdiv_q(quotient.get_mpz_t(), x.get_mpz_t(), power.get_mpz_t());
            }
            settle(x, power, quotient, remainder, shared_.idle_threads(), blocks_from_);
        } else {
            if (j == top && top > 0) {
                fives_[top] = multiply_on_threads(fives_[top - 1], fives_[top - 1],
                                                  shared_.idle_threads(), blocks_from_);
            }
            mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), x.get_mpz_t(),
                        fives_[j].get_mpz_t());
        }
    }

    // Splits the piece down to a leaf, each split at the largest 10^m with
    // m < width (the quotient below 10^(width - m), the remainder below
    // 10^m), the narrower part left to the others; then writes the leaf.
    void convert(Piece piece) {
        while (piece.width > leaf_digits) {
            std::size_t j = 0;
            while (j + 1 < fives_.size() && (leaf_digits << (j + 1)) < piece.width) ++j;
            const std::size_t m = leaf_digits << j;
            const auto bits = static_cast<mp_bitcnt_t>(m);
            mpz_class low;
            mpz_class quotient;
            mpz_class remainder;
            mpz_fdiv_r_2exp(low.get_mpz_t(), piece.value.get_mpz_t(), bits);
            mpz_fdiv_q_2exp(piece.value.get_mpz_t(), piece.value.get_mpz_t(), bits);
            divide_by_level(j, std::move(piece.value), quotient, remainder);
            mpz_mul_2exp(remainder.get_mpz_t(), remainder.get_mpz_t(), bits);
            remainder += low;
            low = 0;
            Piece high{std::move(quotient), piece.at, piece.width - m};
            Piece rest{std::move(remainder), piece.at + piece.width - m, m};
            if (high.width > rest.width) std::swap(high, rest);
            shared_.add(std::move(high));
            piece = std::move(rest);
        }
        std::vector<char> digits(mpz_sizeinbase(piece.value.get_mpz_t(), 10) + 2);
        mpz_get_str(digits.data(), 10, piece.value.get_mpz_t());
        const std::size_t length = std::strlen(digits.data());
        const std::size_t shown = piece.value == 0 ? 0 : length;  // a zero piece is all padding
        std::memset(out_ + piece.at, '0', piece.width - shown);
        std::memcpy(out_ + piece.at + piece.width - shown, digits.data(), shown);
        shared_.written();
    }

    // fives_[j] = 5^(leaf_digits 2^j); the top one 0 until the first split
    // needs it, and only that split's thread touches it (prepared instead
    // where the top split is by products).
    std::vector<mpz_class> fives_;
    char* out_;
    SharedWork shared_;
    std::size_t products_from_;  // digits of the least power split by products
    std::size_t blocks_from_;    // limbs from which the products are threaded
};

}  // namespace

std::string decimal_text(const mpz_class& value, unsigned threads) {
    if (threads == 0) threads = available_threads();
    // On fewer threads the reciprocals' and the blocks' extra work costs
    // more than the products save (measured 1.17x slower on 2).
    const std::size_t from =
        threads >= decimal_products_from_threads ? products_from_digits : SIZE_MAX;
    return detail::decimal_text_with(value, threads, from, blocks_from_limbs);
}

namespace detail {

std::string decimal_text_with(const mpz_class& value, unsigned threads, std::size_t products_from,
                              std::size_t blocks_from) {
    const std::size_t estimate = mpz_sizeinbase(value.get_mpz_t(), 10);  // exact or one more
    const auto whole = [&] {
        // Straight into the string's buffer: no second copy.
        std::string text(estimate + 2, '\0');
        mpz_get_str(text.data(), 10, value.get_mpz_t());
        text.resize(std::strlen(text.c_str()));
        return text;
    };
    if (estimate < split_from_digits) return whole();
    if (threads == 0) threads = available_threads();
    // On one thread the splitting only adds work: GMP's own conversion
    // (measured 9.9 s against 12 s for 39.6 million digits).
    if (threads == 1) return whole();
    const bool negative = value < 0;
    std::string text(estimate + 1, '0');
    Conversion conversion(text.data() + 1, estimate, threads, products_from, blocks_from);
    conversion.add({abs(value), 0, estimate});
    Workers<NoState> workers(
        threads, [] { return NoState{}; }, [&](NoState&) { conversion.work(); });
    workers.start(threads - 1);
    workers.run();
    // sizeinbase may count one digit too many: drop the leading zero.
    std::size_t first = 1;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    if (negative) text[--first] = '-';
    text.erase(0, first);
    return text;
}

}  // namespace detail

}  // namespace brickpaths
