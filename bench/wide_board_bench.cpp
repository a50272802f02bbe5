// In-process timing of the wide-board closed form against the other methods
// on one query: wide_board_bench n a b c d [sweep] [long_rows] [far] [digits]
// prints the seconds of each method named, their ratios to the closed form,
// and whether the counts agree, with the closed form's own estimate of its
// seconds given the count's bits. `digits` adds the decimal conversion to the
// closed form's time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "methods/far_from_walls/far_from_walls.hpp"
#include "methods/long_rows/long_rows.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/wide_board/wide_board.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The least of five runs for counts under a tenth of a second (the first of
// them pays for cold caches and page faults), else the one run.
template <class Count>
double seconds_of(Count count, std::optional<mpz_class>& result) {
    double least = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        result = count();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        least = run == 0 ? seconds : std::min(least, seconds);
        if (least >= 0.1) break;
    }
    return least;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s n a b c d [sweep] [long_rows] [far] [digits] [threads=N]\n",
                     argv[0]);
        return 2;
    }
    const auto arg = [argv](int i) { return static_cast<std::int32_t>(std::atol(argv[i])); };
    const brickpaths::BoardParameters p{arg(1), 0, arg(2), arg(3), arg(4), arg(5)};
    bool digits = false;
    unsigned threads = 1;
    for (int i = 6; i < argc; ++i) {
        digits = digits || std::strcmp(argv[i], "digits") == 0;
        if (std::strncmp(argv[i], "threads=", 8) == 0)
            threads = static_cast<unsigned>(std::atoi(argv[i] + 8));
    }

    std::optional<mpz_class> wide;
    std::size_t length = 0;
    const double wide_seconds = seconds_of(
        [&]() -> std::optional<mpz_class> {
            mpz_class count =
                brickpaths::count_wide_board(p, p.a, p.b, brickpaths::Progress{}, threads);
            if (digits) length = count.get_str().size();
            return count;
        },
        wide);
    const std::size_t bits = mpz_sizeinbase(wide->get_mpz_t(), 2);
    std::printf("wide_board %.3g s (estimated %.3g s from its bits), %zu bits", wide_seconds,
                brickpaths::wide_board_seconds(p, p.a, p.b, static_cast<double>(bits), threads),
                bits);
    if (digits) std::printf(", %zu digits", length);
    std::printf("\n");

    for (int i = 6; i < argc; ++i) {
        const std::string name = argv[i];
        std::optional<mpz_class> other;
        double seconds = 0;
        if (name == "sweep") {
            seconds = seconds_of(
                [&] { return std::optional(brickpaths::count_sweep(p, p.a, p.b)); }, other);
        } else if (name == "long_rows") {
            seconds = seconds_of([&] { return brickpaths::count_long_rows(p, p.a, p.b); }, other);
        } else if (name == "far") {
            seconds =
                seconds_of([&] { return brickpaths::count_far_from_walls(p, p.a, p.b); }, other);
        } else {
            continue;
        }
        if (!other) {
            std::printf("%s does not apply\n", name.c_str());
            continue;
        }
        std::printf("%s %.3g s, %.3gx the closed form's time, counts %s\n", name.c_str(), seconds,
                    seconds / wide_seconds, *other == *wide ? "agree" : "DIFFER");
    }
    return 0;
}
