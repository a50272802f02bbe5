// Fuzz target: the whole driver, in process, on arbitrary input bytes.
//
// The reference is the program as first written down: the six values read
// with the standard library's formatted extraction (std::istringstream >>,
// unchecked, so that the first failure freezes them), each count from the
// plain recursion where the board is small enough for it, or else from the
// backward tabulation of the whole board (another route than the engine's,
// for counts past 64 and 128 bits) where the board is of moderate size, and
// on the largest boards from the sweep alone, which checks the methods the
// engine takes instead on long rows and on deep narrow boards. The closed
// form of wide boards and the residue sweep are held to the same reference
// wherever they apply, and on the last two kinds the residue sweep's bound
// on the count's bits must hold. The driver must write exactly the
// reference's output, exit with 0, and say something on
// standard error exactly when the reading failed. Inputs whose boards would
// take the engine more than a moment are skipped, so that the fuzzer spends
// its time on the reading and the small boards.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/driver.hpp"
#include "board/board.hpp"
#include "methods/answer_bound.hpp"
#include "methods/residue_sweep/residue_sweep.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/tall_recurrence/tall_recurrence.hpp"
#include "methods/wide_board/wide_board.hpp"
#include "support/backward_count.hpp"
#include "support/plain_recursion.hpp"

namespace {

using brickpaths::BoardParameters;

int memory_file(std::string_view contents) {
    const int fd = ::memfd_create("fuzz", 0);
    if (fd < 0) std::abort();
    if (!contents.empty() &&
        ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        std::abort();
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents_of(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Small enough for the plain recursion. Its 32-bit row arithmetic computes
// r + 1 for every row it enters, up to the start row or one below the target,
// before it tests the row, so both must stay clear of INT32_MAX.
bool fits_plain_recursion(const BoardParameters& p) {
    constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
    return p.n >= -2 && p.n <= 7 && p.b < int32_max && p.d < int32_max - 1 &&
           std::int64_t{p.d} - p.b <= 6;
}

// Small enough to tabulate whole, from the target row up.
bool fits_backward_count(const BoardParameters& p) {
    return p.n >= -2 && p.n <= 200 && std::int64_t{p.d} - p.b <= 400;
}

// The engine's work is about the corridor's cells times the count's length.
bool cheap_for_engine(const BoardParameters& p) {
    if (p.b > p.d) return true;
    const std::int64_t rows = std::int64_t{p.d} - p.b;
    // Narrow boards may go deep enough for the recurrence through whole rows.
    if (rows > (p.n <= 6 ? 3000 : 400)) return false;
    brickpaths::Corridor corridor(p.n, p.a, p.b, p.c, p.d);
    std::int64_t cells = corridor.span().size();
    while (corridor.row() < p.d && cells <= 20000) {
        corridor.step();
        cells += corridor.span().size();
    }
    return cells <= 20000;
}

// The bound that sizes the residue sweep's primes is at least the count's bits.
void check_bound(const BoardParameters& p, const mpz_class& count) {
    const std::size_t bits = count == 0 ? 0 : mpz_sizeinbase(count.get_mpz_t(), 2);
    const std::size_t bound = brickpaths::answer_bound(p, p.a, p.b).bits;
    if (bound < bits) {
        std::fprintf(stderr, "bound of %zu bits on a count of %zu bits\n", bound, bits);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::istringstream literal(input);
    BoardParameters p;
    std::string expected;
    for (int query = 0; query < brickpaths::query_count; ++query) {
        literal >> p.n >> p.m >> p.a >> p.b >> p.c >> p.d;
        if (!cheap_for_engine(p)) return -1;
        std::string count;
        if (fits_plain_recursion(p)) {
            count = std::to_string(brickpaths::testing::plain_recursion_f(p, p.a, p.b));
        } else {
            const mpz_class reference = fits_backward_count(p)
                                            ? brickpaths::testing::backward_count(p)
                                            : brickpaths::count_sweep(p, p.a, p.b);
            check_bound(p, reference);
            count = reference.get_str();
        }
        // The closed form of wide boards, which the driver may not take, on
        // every board it serves.
        if (brickpaths::wide_board_applies(p, p.a, p.b)) {
            const std::string wide =
                brickpaths::count_wide_board(p, p.a, p.b, brickpaths::Progress{}).get_str();
            if (wide != count) {
                std::fprintf(stderr, "n=%d (%d, %d) to (%d, %d): wide board %s, reference %s\n",
                             p.n, p.a, p.b, p.c, p.d, wide.c_str(), count.c_str());
                std::abort();
            }
        }
        // The residue sweep, on two threads, on every board.
        if (brickpaths::residue_sweep_applies(p, p.a, p.b)) {
            const std::string residues =
                brickpaths::count_residue_sweep(p, p.a, p.b, brickpaths::Progress{}, 2).get_str();
            if (residues != count) {
                std::fprintf(stderr, "n=%d (%d, %d) to (%d, %d): residue sweep %s, reference %s\n",
                             p.n, p.a, p.b, p.c, p.d, residues.c_str(), count.c_str());
                std::abort();
            }
        }
        // The recurrence modulo primes, on two threads, on every board it
        // serves whose rows are short enough: its transforms grow with n,
        // whatever the corridor.
        if (const std::optional<mpz_class> tall =
                p.n <= 4096
                    ? brickpaths::count_tall_recurrence(p, p.a, p.b, brickpaths::Progress{}, 2)
                    : std::nullopt) {
            if (tall->get_str() != count) {
                std::fprintf(stderr,
                             "n=%d (%d, %d) to (%d, %d): tall recurrence %s, reference %s\n", p.n,
                             p.a, p.b, p.c, p.d, tall->get_str().c_str(), count.c_str());
                std::abort();
            }
        }
        expected += count;
    }
    const bool reading_failed = literal.fail();

    const int in = memory_file(input);
    const int out = memory_file({});
    const int err = memory_file({});
    const int status = brickpaths::run_queries(in, out, err);
    ::close(in);
    const std::string got = contents_of(out);
    const std::string diagnostics = contents_of(err);

    if (status != 0 || got != expected || diagnostics.empty() == reading_failed) {
        std::fprintf(stderr, "status %d\nexpected %s\ngot      %s\nstderr: %s\n", status,
                     expected.c_str(), got.c_str(), diagnostics.c_str());
        std::abort();
    }
    return 0;
}
