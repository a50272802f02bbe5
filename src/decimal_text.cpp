#include "decimal_text.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "thread_count.hpp"

namespace brickpaths {

namespace {

// Pieces of up to this many digits go straight to GMP.
constexpr std::size_t leaf_digits = 1 << 14;
// Values of fewer digits are converted whole, on this thread.
constexpr std::size_t split_from_digits = 100000;

struct Splitter {
    // powers[j] = 10^(leaf_digits 2^j)
    std::vector<mpz_class> powers;
    char* out;

    // v's digits, right-aligned and zero-padded into out[at, at + width);
    // v < 10^width. Levels above `spawn_depth` give their quotient a
    // thread of its own.
    void convert(const mpz_class& v, std::size_t at, std::size_t width, int spawn_depth) const {
        if (width <= leaf_digits || powers.empty()) {
            std::vector<char> digits(mpz_sizeinbase(v.get_mpz_t(), 10) + 2);
            mpz_get_str(digits.data(), 10, v.get_mpz_t());
            const std::size_t length = std::strlen(digits.data());
            const std::size_t shown = v == 0 ? 0 : length;  // a zero piece is all padding
            std::memset(out + at, '0', width - shown);
            std::memcpy(out + at + width - shown, digits.data(), shown);
            return;
        }
        // The largest power 10^m with m < width.
        std::size_t j = 0;
        while (j + 1 < powers.size() && (leaf_digits << (j + 1)) < width) ++j;
        const std::size_t m = leaf_digits << j;
        mpz_class quotient;
        mpz_class remainder;
        mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), v.get_mpz_t(), powers[j].get_mpz_t());
        // The quotient is below 10^(width - m); the remainder below 10^m.
        if (spawn_depth > 0) {
            std::exception_ptr failure;
            bool started = false;
            {
                std::jthread high;
                try {
                    high = std::jthread([&] {
                        try {
                            convert(quotient, at, width - m, spawn_depth - 1);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    });
                    started = true;
                } catch (const std::system_error&) {
                }
                if (!started) convert(quotient, at, width - m, spawn_depth - 1);
                convert(remainder, at + width - m, m, spawn_depth - 1);
            }
            if (failure) std::rethrow_exception(failure);
            return;
        }
        convert(quotient, at, width - m, 0);
        convert(remainder, at + width - m, m, 0);
    }
};

}  // namespace

std::string decimal_text(const mpz_class& value, unsigned threads) {
    const std::size_t estimate = mpz_sizeinbase(value.get_mpz_t(), 10);  // exact or one more
    if (estimate < split_from_digits) return value.get_str();
    if (threads == 0) threads = available_threads();
    const bool negative = value < 0;
    const mpz_class magnitude = abs(value);

    Splitter splitter;
    splitter.powers.emplace_back();
    mpz_ui_pow_ui(splitter.powers[0].get_mpz_t(), 10, leaf_digits);
    while ((leaf_digits << splitter.powers.size()) < estimate) {
        const mpz_class& last = splitter.powers.back();
        splitter.powers.push_back(last * last);
    }
    int depth = 0;
    while ((1u << depth) < threads) ++depth;
    std::string text(estimate + 1, '0');
    splitter.out = text.data() + 1;
    splitter.convert(magnitude, 0, estimate, depth);
    // sizeinbase may count one digit too many: drop the leading zero.
    std::size_t first = 1;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    if (negative) {
        text[--first] = '-';
    }
    return text.substr(first);
}

}  // namespace brickpaths
