#include "decimal_text.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "thread_count.hpp"
#include "worker_threads.hpp"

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
        mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), v.get_mpz_t(),
                    powers[j].get_mpz_t());
        // The quotient is below 10^(width - m); the remainder below 10^m.
        if (spawn_depth > 0) {
            // The quotient and the remainder, taken in turn by this thread
            // and one helper.
            std::atomic<int> next{0};
            Workers<NoState> workers(
                2, [] { return NoState{}; },
                [&](NoState&) {
                    for (int part; (part = next.fetch_add(1)) < 2;) {
                        if (part == 0) {
                            convert(quotient, at, width - m, spawn_depth - 1);
                        } else {
                            convert(remainder, at + width - m, m, spawn_depth - 1);
                        }
                    }
                });
            workers.start(1);
            workers.run();
            return;
        }
        convert(quotient, at, width - m, 0);
        convert(remainder, at + width - m, m, 0);
    }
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
    if (negative) text[--first] = '-';
    text.erase(0, first);
    return text;
}

}  // namespace brickpaths
