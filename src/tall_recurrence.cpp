#include "tall_recurrence.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "crt.hpp"
#include "ntt_polynomials.hpp"
#include "ntt_primes.hpp"
#include "thread_count.hpp"

namespace brickpaths {

namespace {

using detail::NttCell;
using detail::NttGroup;
using detail::NttKernelTable;
using detail::NttPoly;
using detail::ntt_lanes;

// Transforms of up to 2^21 points: 2n + 2 of them.
constexpr std::int64_t widest = (std::int64_t{1} << (ntt_two_adicity - 1)) - 2;
// Each prime is above 2^49.99.
constexpr double bits_per_prime = 49.99;

// A row of the board in lanes: column y at index y + 2, with zeros at
// columns -1, 0 and from the row's end to n + 2, so that the moves of every
// kind of row read inside it.
class LaneRow {
public:
    explicit LaneRow(std::int64_t n) : cells_(static_cast<std::size_t>(n + 6)) {}
    NttCell* column(std::int64_t y) { return cells_.data() + static_cast<std::ptrdiff_t>(y + 2); }
    const NttCell* column(std::int64_t y) const { return cells_.data() + static_cast<std::ptrdiff_t>(y + 2); }
    void clear() { std::fill(cells_.begin(), cells_.end(), NttCell{}); }

private:
    std::vector<NttCell> cells_;
};

NttCell ones() {
    NttCell one;
    std::fill(std::begin(one.lane), std::end(one.lane), std::uint64_t{1});
    return one;
}

// Paths from the start to each cell of row k + 1, from those to row k: cell
// y takes its left neighbour and cells y + s - 1 and y + s of row k.
void step_down(const NttKernelTable& kernel, const NttGroup& group, std::int64_t n, std::int64_t k,
               const LaneRow& above, LaneRow& below) {
    below.clear();
    const std::int64_t length = row_length(n, k + 1);
    if (length <= 0) return;
    kernel.running_row(below.column(1), above.column(row_offset(k)), static_cast<std::size_t>(length),
                       group.primes());
}

// Paths from each cell of row k to the target, from those of row k + 1: cell
// y takes its right neighbour and cells y - s and y - s + 1 of row k + 1.
void step_up(const NttKernelTable& kernel, const NttGroup& group, std::int64_t n, std::int64_t k,
             const LaneRow& below, LaneRow& above) {
    above.clear();
    const std::int64_t length = row_length(n, k);
    if (length <= 0) return;
    kernel.running_row_backward(above.column(1), below.column(1 - row_offset(k)),
                                static_cast<std::size_t>(length), group.primes());
}

// What every group's count shares.
struct Setup {
    const BoardParameters& p;
    std::int32_t x;
    std::int32_t r;
    WholeMiddle middle;
    std::size_t transform;  // points of the largest transform
};

// The count modulo the group's 8 primes.
NttCell count_group(const Setup& setup, const NttGroup& group) {
    const NttKernelTable& kernel = group.kernel();
    const std::int64_t n = setup.p.n;
    const auto size = static_cast<std::size_t>(n);
    const NttCell one = ones();
    LaneRow row(n);
    LaneRow other(n);

    // Arriving: paths from the start to each cell of the middle's first row.
    for (std::int64_t y = setup.x; y <= row_length(n, setup.r); ++y) *row.column(y) = one;
    for (std::int64_t k = setup.r; k < setup.middle.first; ++k) {
        step_down(kernel, group, n, k, row, other);
        std::swap(row, other);
    }
    LaneRow arriving = row;

    // Leaving: paths from each cell of the middle's last row to the target
    // whose first move is down, the paths from (y, last) less those from
    // (y + 1, last).
    row.clear();
    for (std::int64_t y = 1; y <= std::min<std::int64_t>(setup.p.c, row_length(n, setup.p.d)); ++y) {
        *row.column(y) = one;
    }
    for (std::int64_t k = setup.p.d - 1; k >= setup.middle.last; --k) {
        step_up(kernel, group, n, k, row, other);
        std::swap(row, other);
    }
    std::vector<NttCell> leaving(size);
    for (std::int64_t y = 1; y <= n; ++y) {
        const NttCell& here = *row.column(y);
        const NttCell& next = *row.column(y + 1);
        NttCell& out = leaving[static_cast<std::size_t>(y - 1)];
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t q = group.primes().p.lane[l];
            out.lane[l] = here.lane[l] >= next.lane[l] ? here.lane[l] - next.lane[l] : here.lane[l] + q - next.lane[l];
        }
    }

    // The first n terms u_i = leaving . T^i . arriving.
    const auto pairs = static_cast<std::uint64_t>((setup.middle.last - setup.middle.first) / 2);
    const std::size_t terms = static_cast<std::size_t>(std::min<std::uint64_t>(size, pairs + 1));
    NttPoly u(size, NttCell{});
    row = arriving;
    for (std::size_t i = 0; i < terms; ++i) {
        if (i > 0) {
            step_down(kernel, group, n, 1, row, other);
            step_down(kernel, group, n, 2, other, row);
        }
        u[i] = kernel.dot(leaving.data(), row.column(1), size, group.primes());
    }
    if (pairs < size) return u[pairs];

    // u has the generating function P / Q*, Q*(x) = x^n Q(1 / x).
    NttPoly q = detail::transfer_characteristic_polynomial(group, size);
    std::reverse(q.begin(), q.end());
    const NttPoly numerator = detail::multiply_mod_x(group, u, q, size);
    return detail::kth_term(group, numerator, q, pairs);
}

}  // namespace

bool tall_recurrence_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return p.n <= widest && whole_row_middle(p.n, x, r, p.c, p.d).has_value();
}

double tall_recurrence_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r, double answer_bits,
                               unsigned threads) {
    const std::optional<WholeMiddle> middle = whole_row_middle(p.n, x, r, p.c, p.d);
    if (!middle) return 0;
    const double n = p.n;
    const double primes = std::ceil((answer_bits + 2) / bits_per_prime / ntt_lanes) * ntt_lanes;
    const double points = static_cast<double>(detail::transform_size(static_cast<std::size_t>(2 * n + 2)));
    const double pairs = static_cast<double>(middle->last - middle->first) / 2;
    const double end_rows = static_cast<double>(middle->first - r + p.d - middle->last);
    const double halvings = std::log2(pairs + 1) + 1;
    // Seconds per group of 8 primes: cells of the ends and the first terms,
    // the banded steps, the transforms' points times their log.
    const double per_group = (end_rows + 3 * n) * n * 1e-9 + n * n / 2 * 1.5e-9 +
                             halvings * 3 * points * std::log2(points) * 1.0e-9;
    const double rounds = std::ceil(primes / ntt_lanes / std::max(1u, threads));
    const double bits = std::max(answer_bits, 1.0);
    return rounds * per_group + bits * std::log2(bits + 1) * 4.5e-9 +
           static_cast<double>(p.d - r) * n * 1.7e-9;  // the bound's sweep
}

double tall_recurrence_bytes(const BoardParameters& p, double answer_bits, unsigned threads) {
    const double points = static_cast<double>(detail::transform_size(static_cast<std::size_t>(2.0 * p.n + 2)));
    return std::max(1u, threads) * (640 * points + 64 * 8 * (p.n + 6.0)) + 16 * answer_bits / 8 + (8 << 20);
}

std::optional<mpz_class> count_tall_recurrence(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                               const Progress& progress, unsigned threads,
                                               detail::NttKernel kernel) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    if (!tall_recurrence_applies(p, x, r)) return std::nullopt;
    const Setup setup{p, x, r, *whole_row_middle(p.n, x, r, p.c, p.d),
                      detail::transform_size(2 * static_cast<std::size_t>(p.n) + 2)};

    const CorridorBound bound = answer_bound(p, x, r);
    if (bound.bits == 0) return mpz_class(0);
    auto groups = static_cast<std::size_t>(std::ceil((static_cast<double>(bound.bits) + 1) / bits_per_prime / ntt_lanes));
    std::vector<std::uint64_t> primes = largest_ntt_primes(groups * ntt_lanes);
    while (mpz_sizeinbase(product_of(std::span<const std::uint64_t>(primes)).get_mpz_t(), 2) <= bound.bits) {
        primes = largest_ntt_primes(++groups * ntt_lanes);
    }

    std::vector<std::uint64_t> residues(primes.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards failure and done
    std::exception_ptr failure;
    std::size_t done = 0;
    auto work = [&] {
        try {
            for (std::size_t g; !stop.load(std::memory_order_relaxed) && !progress.cancelled() &&
                                (g = next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
                const std::span<const std::uint64_t> group_primes(primes.data() + g * ntt_lanes, ntt_lanes);
                const NttGroup group(group_primes, setup.transform, kernel);
                const NttCell count = count_group(setup, group);
                std::copy(std::begin(count.lane), std::end(count.lane), residues.begin() + static_cast<std::ptrdiff_t>(g * ntt_lanes));
                const std::lock_guard<std::mutex> lock(mutex);
                progress.report(static_cast<double>(++done) / static_cast<double>(groups));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
    };
    const std::size_t most = std::min<std::size_t>(groups, threads == 0 ? available_threads() : threads);
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(most);
        for (std::size_t t = 1; t < most; ++t) {
            // A thread the system will not start leaves its share to the others.
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        work();
    }
    if (failure) std::rethrow_exception(failure);
    if (progress.cancelled()) return mpz_class(0);
    return reconstruct_from_residues(std::span<const std::uint64_t>(primes),
                                     std::span<const std::uint64_t>(residues));
}

}  // namespace brickpaths
