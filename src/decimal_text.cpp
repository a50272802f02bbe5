#include "decimal_text.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "thread_count.hpp"
#include "worker_threads.hpp"

namespace brickpaths {

namespace {

// Pieces of up to this many digits go straight to GMP.
constexpr std::size_t leaf_digits = 1 << 14;
// Values of fewer digits are converted whole, on this thread.
constexpr std::size_t split_from_digits = 100000;

// A value's digits, due right-aligned and zero-padded at out[at, at + width);
// value < 10^width.
struct Piece {
    mpz_class value;
    std::size_t at;
    std::size_t width;
};

// The pieces still to convert, shared by the threads: each takes one, splits
// it down to a leaf, leaving the smaller part of every split to the others.
class Conversion {
public:
    Conversion(char* out, std::size_t digits) : out_(out) {
        // 10^m = 5^m 2^m: dividing by 5^m after a shift by m bits saves the
        // division the low m bits, which 10^m would only carry as zeros.
        fives_.emplace_back();
        mpz_ui_pow_ui(fives_[0].get_mpz_t(), 5, leaf_digits);
        while ((leaf_digits << fives_.size()) < digits) {
            const mpz_class& last = fives_.back();
            fives_.push_back(last * last);
        }
    }

    void add(Piece piece) {
        pending_.push_back(std::move(piece));
        ++unfinished_;
    }

    // Converts pieces until none is left or another thread failed.
    void work() {
        while (std::optional<Piece> piece = take()) {
            try {
                convert(std::move(*piece));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;
                changed_.notify_all();
                throw;
            }
        }
    }

private:
    std::optional<Piece> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || unfinished_ == 0 || !pending_.empty(); });
        if (failed_ || pending_.empty()) return std::nullopt;
        Piece piece = std::move(pending_.back());
        pending_.pop_back();
        return piece;
    }

    void convert(Piece piece) {
        while (piece.width > leaf_digits) {
            // The largest 10^m with m < width: the quotient is below
            // 10^(width - m), the remainder below 10^m.
            std::size_t j = 0;
            while (j + 1 < fives_.size() && (leaf_digits << (j + 1)) < piece.width) ++j;
            const std::size_t m = leaf_digits << j;
            const auto bits = static_cast<mp_bitcnt_t>(m);
            mpz_class low;
            mpz_class quotient;
            mpz_class remainder;
            mpz_fdiv_r_2exp(low.get_mpz_t(), piece.value.get_mpz_t(), bits);
            mpz_fdiv_q_2exp(piece.value.get_mpz_t(), piece.value.get_mpz_t(), bits);
            mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), piece.value.get_mpz_t(),
                        fives_[j].get_mpz_t());
            piece.value = 0;
            mpz_mul_2exp(remainder.get_mpz_t(), remainder.get_mpz_t(), bits);
            remainder += low;
            low = 0;
            Piece high{std::move(quotient), piece.at, piece.width - m};
            Piece rest{std::move(remainder), piece.at + piece.width - m, m};
            if (high.width > rest.width) std::swap(high, rest);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                pending_.push_back(std::move(high));
                ++unfinished_;
            }
            changed_.notify_one();
            piece = std::move(rest);
        }
        std::vector<char> digits(mpz_sizeinbase(piece.value.get_mpz_t(), 10) + 2);
        mpz_get_str(digits.data(), 10, piece.value.get_mpz_t());
        const std::size_t length = std::strlen(digits.data());
        const std::size_t shown = piece.value == 0 ? 0 : length;  // a zero piece is all padding
        std::memset(out_ + piece.at, '0', piece.width - shown);
        std::memcpy(out_ + piece.at + piece.width - shown, digits.data(), shown);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--unfinished_ == 0) changed_.notify_all();
    }

    // fives_[j] = 5^(leaf_digits 2^j)
    std::vector<mpz_class> fives_;
    char* out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Piece> pending_;
    std::size_t unfinished_ = 0;  // pieces taken or pending, not yet written
    bool failed_ = false;
};

}  // namespace

std::string decimal_text(const mpz_class& value, unsigned threads) {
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
    Conversion conversion(text.data() + 1, estimate);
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

}  // namespace brickpaths
