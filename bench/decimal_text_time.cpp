// The decimal text of one number of a given size, timed inside one process:
// decimal_text on the threads given against GMP's mpz_get_str, the two
// texts compared byte for byte.
//   decimal_text_time DIGITS THREADS
// prints "<decimal_text seconds> <mpz_get_str seconds>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmpxx.h>

#include "numeric/decimal_text.hpp"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIGITS THREADS\n", argv[0]);
        return 2;
    }
    const auto digits = std::strtoul(argv[1], nullptr, 10);
    const auto threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    gmp_randclass random(gmp_randinit_default);
    random.seed(digits);
    mpz_class top;
    mpz_ui_pow_ui(top.get_mpz_t(), 10, digits);
    const mpz_class value = random.get_z_range(top);
    const double start = seconds_now();
    const std::string text = brickpaths::decimal_text(value, threads);
    const double middle = seconds_now();
    const std::string expected = value.get_str();
    const double end = seconds_now();
    if (text != expected) {
        std::fprintf(stderr, "the texts differ\n");
        return 1;
    }
    std::printf("%.4f %.4f\n", middle - start, end - middle);
    return 0;
}
