#include "tall_recurrence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "answer_bound.hpp"
#include "machine_speeds.hpp"
#include "modular.hpp"
#include "ntt_polynomials.hpp"
#include "ntt_primes.hpp"
#include "thread_count.hpp"
#include "worker_threads.hpp"

namespace brickpaths {

namespace {

using detail::ntt_lanes;
using detail::NttCell;
using detail::NttGroup;
using detail::NttKernelTable;
using detail::NttPoly;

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
    const NttCell* column(std::int64_t y) const {
        return cells_.data() + static_cast<std::ptrdiff_t>(y + 2);
    }
    void clear() { std::fill(cells_.begin(), cells_.end(), NttCell{}); }

private:
    NttPoly cells_;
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
    kernel.running_row(below.column(1), above.column(row_offset(k)),
                       static_cast<std::size_t>(length), group.primes());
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
    for (std::int64_t y = 1; y <= std::min<std::int64_t>(setup.p.c, row_length(n, setup.p.d));
         ++y) {
        *row.column(y) = one;
    }
    for (std::int64_t k = setup.p.d - 1; k >= setup.middle.last; --k) {
        step_up(kernel, group, n, k, row, other);
        std::swap(row, other);
    }
    NttPoly leaving(size);
    for (std::int64_t y = 1; y <= n; ++y) {
        const NttCell& here = *row.column(y);
        const NttCell& next = *row.column(y + 1);
        NttCell& out = leaving[static_cast<std::size_t>(y - 1)];
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t q = group.primes().p.lane[l];
            out.lane[l] = here.lane[l] >= next.lane[l] ? here.lane[l] - next.lane[l]
                                                       : here.lane[l] + q - next.lane[l];
        }
    }

    // The first n terms u_i = leaving . T^i . arriving.
    const auto pairs = static_cast<std::uint64_t>((setup.middle.last - setup.middle.first) / 2);
    const std::size_t terms = static_cast<std::size_t>(std::min<std::uint64_t>(size, pairs + 1));
    NttPoly u(size, NttCell{});
    kernel.transfer_terms(arriving.column(1), leaving.data(), size, terms, u.data(),
                          group.primes());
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

double tall_recurrence_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                               double answer_bits, unsigned threads) {
    const std::optional<WholeMiddle> middle = whole_row_middle(p.n, x, r, p.c, p.d);
    if (!middle) return 0;
    const double n = p.n;
    const double groups = std::ceil((answer_bits + 2) / bits_per_prime / ntt_lanes);
    const double points =
        static_cast<double>(detail::transform_size(static_cast<std::size_t>(2 * n + 2)));
    const double pairs = static_cast<double>(middle->last - middle->first) / 2;
    const double end_rows = static_cast<double>(middle->first - r + p.d - middle->last);
    // The halvings down to the k where kth_term takes the series instead.
    const auto series_below = static_cast<double>(
        std::max<std::size_t>(1, detail::kth_term_series_below(static_cast<std::size_t>(points))));
    const double halvings = std::max(1.0, std::floor(std::log2((pairs + 1) / series_below)) + 1);
    const double first_term_cell =
        n > 4096 ? speeds::ntt_first_term_cell_uncached : speeds::ntt_first_term_cell;
    // A group of 8 primes: the first terms' cell steps (a step of the two
    // rows of T), the ends' rows, the transforms' points times their log, the
    // characteristic polynomial's Montgomery products, the tables' points,
    // and what every group costs besides (its roots found by powers, its
    // arrays made: 44 us a group on one thread at n = 10, where the rest
    // came to 30).
    const double per_group =
        n * std::min(n, pairs + 1) * first_term_cell + end_rows * n * speeds::ntt_end_row_cell +
        halvings * 3 * points * std::log2(points) * speeds::ntt_transform_point +
        points / 2 * 15 * std::log2(n + 1) * speeds::ntt_polynomial_product +
        points * speeds::ntt_table_point + speeds::ntt_group_fixed;
    const double cores = std::max(1u, threads);
    // This thread finds the bound while the others count, then joins them.
    const double cells = corridor_extent(p.n, x, r, p.c, p.d).cells;
    const double bound = cells * speeds::ntt_bound_cell;
    const double estimate =
        (end_rows + 2 * std::min(pairs, 200 + n)) * n * speeds::ntt_estimate_cell;
    const double bits = std::max(answer_bits, 1.0);
    return estimate + groups * ntt_lanes * speeds::ntt_prime_search +
           std::max(bound, (groups * per_group + bound) / cores) +
           bits * std::log2(bits + 1) * speeds::ntt_rebuild_bit *
               (speeds::ntt_rebuild_serial_share +
                (1 - speeds::ntt_rebuild_serial_share) / std::min(cores, 8.0));
}

double tall_recurrence_bytes(const BoardParameters& p, double answer_bits, unsigned threads) {
    const double points =
        static_cast<double>(detail::transform_size(static_cast<std::size_t>(2.0 * p.n + 2)));
    // A thread: the tables (256 bytes a point), the halvings' and the
    // product's arrays (128 each), the polynomial's values, the rows and the
    // terms, and what the allocator keeps of the group before (1,100 bytes a
    // point in all, as measured at n = 10^4 on 8 threads). Then each group's
    // residues, the primes, and the rebuilding's trees.
    const double groups = std::ceil((answer_bits + 2) / bits_per_prime / ntt_lanes);
    return std::max(1u, threads) * (1100 * points + 64 * 8 * (p.n + 6.0)) + groups * 160 +
           reconstruction_peak_bytes(answer_bits);
}

namespace {

// Doubles with a binary exponent kept apart, for the estimate below:
// doubles, not long doubles, so that its rows run in vector registers (at
// n = 10^4 the estimate's 2 x 10^8 cell updates took 3 s in x87 ones).
struct Scaled {
    std::vector<double> cells;
    double log2_scale = 0;
    // Brings the largest cell near 1 once it leaves [2^-400, 2^400]: a row
    // grows by less than 2^40 over the one before, far inside a double's
    // range.
    void normalize() {
        double most = 0;
        for (const double c : cells) most = std::max(most, c);
        if (most == 0 || (most < 0x1p400 && most > 0x1p-400)) return;
        int exponent = 0;
        std::frexp(most, &exponent);
        const double factor = std::ldexp(1.0, -exponent);
        for (double& c : cells) c *= factor;
        log2_scale += exponent;
    }
};

// About log2 of the count, in floating point and unproven: the rows at the
// ends, a few hundred steps of the middle, and the growth of the last step
// for the rest. It sets how many primes the threads start on while the
// proven bound is found, so that they rarely wait for it.
double estimated_bits(const Setup& setup) {
    const std::int64_t n = setup.p.n;
    auto at = [](std::vector<double>& row, std::int64_t y) -> double& {
        return row[static_cast<std::size_t>(y + 2)];
    };
    Scaled row{std::vector<double>(static_cast<std::size_t>(n + 6), 0)};
    for (std::int64_t y = setup.x; y <= row_length(n, setup.r); ++y) at(row.cells, y) = 1;
    std::vector<double> next(row.cells.size());
    auto down = [&](std::int64_t k) {
        std::fill(next.begin(), next.end(), 0);
        double left = 0;
        const std::int64_t s = row_offset(k);
        for (std::int64_t y = 1; y <= row_length(n, k + 1); ++y) {
            left += at(row.cells, y + s - 1) + at(row.cells, y + s);
            at(next, y) = left;
        }
        std::swap(row.cells, next);
        row.normalize();
    };
    for (std::int64_t k = setup.r; k < setup.middle.first; ++k) down(k);
    Scaled leaving{std::vector<double>(row.cells.size(), 0)};
    for (std::int64_t y = 1; y <= std::min<std::int64_t>(setup.p.c, row_length(n, setup.p.d));
         ++y) {
        at(leaving.cells, y) = 1;
    }
    for (std::int64_t k = setup.p.d - 1; k > setup.middle.last; --k) {
        std::fill(next.begin(), next.end(), 0);
        double right = 0;
        const std::int64_t s = row_offset(k);
        for (std::int64_t y = row_length(n, k); y >= 1; --y) {
            right += at(leaving.cells, y - s) + at(leaving.cells, y - s + 1);
            at(next, y) = right;
        }
        std::swap(leaving.cells, next);
        leaving.normalize();
    }
    // Paths from (y, last) that move down first: to cells y - 1 and y below.
    std::vector<double> first_down(leaving.cells.size(), 0);
    for (std::int64_t y = 1; y <= n; ++y)
        at(first_down, y) = at(leaving.cells, y - 1) + at(leaving.cells, y);
    const auto pairs = static_cast<std::uint64_t>((setup.middle.last - setup.middle.first) / 2);
    const std::uint64_t steps = std::min<std::uint64_t>(pairs, 200 + static_cast<std::uint64_t>(n));
    for (std::uint64_t i = 0; i < steps; ++i) {
        down(1);
        down(2);
    }
    double dot = 0;
    for (std::int64_t y = 1; y <= n; ++y) dot += at(first_down, y) * at(row.cells, y);
    double bits = std::log2(std::max(dot, 1e-300)) + row.log2_scale + leaving.log2_scale;
    if (steps < pairs) {
        // The rest at the least growth of any cell over one more step, a
        // lower bound on the largest eigenvalue (Collatz and Wielandt): the
        // proven bound adds what this leaves out.
        std::vector<double> before = row.cells;
        const double scale_before = row.log2_scale;
        down(1);
        down(2);
        double least = std::numeric_limits<double>::infinity();
        for (std::int64_t y = 1; y <= n; ++y) {
            const double was = at(before, y);
            if (was > 0) least = std::min(least, at(row.cells, y) / was);
        }
        const double growth = row.log2_scale - scale_before + std::log2(least);
        bits += growth * static_cast<double>(pairs - steps);
    }
    return bits;
}

// Whole groups of the largest primes whose product exceeds 2^bits: k
// primes, each at least the k-th, have a product of at least k log2(p_k)
// bits (less a margin for the logarithm's rounding).
std::size_t groups_for_bound(std::size_t bits) {
    auto needed = static_cast<std::size_t>(
        std::ceil((static_cast<double>(bits) + 1) / bits_per_prime / ntt_lanes));
    needed = std::max<std::size_t>(needed, 1);
    while (true) {
        const std::uint64_t least = ntt_primes_from(needed * ntt_lanes - 1, 1)[0];
        const double lower = static_cast<double>(needed * ntt_lanes) *
                             (std::log2(static_cast<double>(least)) - 1e-9);
        if (lower > static_cast<double>(bits) + 1) return needed;
        ++needed;
    }
}

}  // namespace

std::optional<mpz_class> count_tall_recurrence(const BoardParameters& p, std::int32_t x,
                                               std::int32_t r, const Progress& progress,
                                               unsigned threads, detail::NttKernel kernel) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    if (!tall_recurrence_applies(p, x, r)) return std::nullopt;
    const Setup setup{p, x, r, *whole_row_middle(p.n, x, r, p.c, p.d),
                      detail::transform_size(2 * static_cast<std::size_t>(p.n) + 2)};

    // The threads start on the groups the estimate asks for, a little more,
    // while this one finds the proven bound; more groups follow if it asks
    // for more, and groups it does not need still count (more primes than
    // needed rebuild the same count).
    double estimate = estimated_bits(setup);
    // Two bits a row bound the growth of any tall board's count.
    if (!std::isfinite(estimate) || estimate < 0) estimate = 2.0 * (static_cast<double>(p.d) - r);
    auto groups_for = [](double bits) {
        return static_cast<std::size_t>(std::ceil((bits + 1) / bits_per_prime / ntt_lanes));
    };
    std::mutex mutex;  // guards everything below that the threads share
    std::size_t total = groups_for(estimate * 1.01 + 64);
    // Found once here, then only copied: found group by group, under the
    // list's lock, they cost more (0.80 s against 0.67 s at n = 100 with
    // 10^6 rows on 8 threads).
    largest_ntt_primes(total * ntt_lanes);
    std::size_t next = 0;
    std::size_t done = 0;
    bool none = false;  // the count is 0
    struct Result {
        std::size_t group;
        NttCell residues;
    };
    std::vector<Result> results;
    const Workers<NoState>* self = nullptr;
    auto take = [&]() -> std::optional<std::size_t> {
        const std::lock_guard<std::mutex> lock(mutex);
        if (none || self->stopping() || progress.cancelled() || next >= total) return std::nullopt;
        return next++;
    };
    const std::size_t most = std::max<std::size_t>(1, threads == 0 ? available_threads() : threads);
    Workers<NoState> workers(
        static_cast<unsigned>(most), [] { return NoState{}; },
        [&](NoState&) {
            while (const std::optional<std::size_t> g = take()) {
                const std::vector<std::uint64_t> group_primes =
                    ntt_primes_from(*g * ntt_lanes, ntt_lanes);
                const NttGroup group(group_primes, setup.transform, kernel);
                const NttCell residues = count_group(setup, group);
                const std::lock_guard<std::mutex> lock(mutex);
                results.push_back({*g, residues});
                progress.report(
                    std::min(1.0, static_cast<double>(++done) / static_cast<double>(total)));
            }
        });
    self = &workers;
    workers.start(std::min(most, total) - 1);
    std::size_t needed = 0;
    try {
        const CorridorBound bound = answer_bound(p, x, r);
        needed = bound.bits == 0 ? 0 : groups_for_bound(bound.bits);
        const std::lock_guard<std::mutex> lock(mutex);
        none = needed == 0;
        total = std::max(total, needed);
    } catch (...) {
        workers.stop_and_join();
        throw;
    }
    // Helpers that found nothing left before the bound raised the total are
    // not started again; this thread and those still going take the rest.
    workers.start(std::min(most, total) - 1);
    workers.run();
    if (progress.cancelled() || none) return mpz_class(0);
    const std::vector<std::uint64_t> primes = largest_ntt_primes(total * ntt_lanes);
    std::vector<std::uint64_t> residues(primes.size());
    for (const Result& result : results) {
        std::copy(std::begin(result.residues.lane), std::end(result.residues.lane),
                  residues.begin() + static_cast<std::ptrdiff_t>(result.group * ntt_lanes));
    }
    return reconstruct_from_residues(std::span<const std::uint64_t>(primes),
                                     std::span<const std::uint64_t>(residues),
                                     static_cast<unsigned>(most));
}

class TallRecurrenceCount::GroupWorker final : public ResidueCount::Worker {
public:
    explicit GroupWorker(const TallRecurrenceCount& count)
        : count_(count),
          setup_{count.p_, count.x_, count.r_,
                 *whole_row_middle(count.p_.n, count.x_, count.r_, count.p_.c, count.p_.d),
                 detail::transform_size(2 * static_cast<std::size_t>(count.p_.n) + 2)} {}

    bool count(std::size_t g, std::span<std::uint32_t> residues,
               const Progress& progress) override {
        if (progress.cancelled()) return false;
        const NttGroup group(
            std::span<const std::uint64_t>(count_.primes_.data() + g * ntt_lanes, ntt_lanes),
            setup_.transform, detail::best_ntt_kernel());
        const NttCell cell = count_group(setup_, group);
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            residues[2 * l] = static_cast<std::uint32_t>(cell.lane[l]);
            residues[2 * l + 1] = static_cast<std::uint32_t>(cell.lane[l] >> 32);
        }
        return true;
    }

private:
    const TallRecurrenceCount& count_;
    Setup setup_;
};

std::unique_ptr<TallRecurrenceCount> TallRecurrenceCount::bounded(const BoardParameters& p,
                                                                  std::int32_t x, std::int32_t r,
                                                                  std::size_t at_least) {
    const CorridorBound bound = answer_bound(p, x, r);
    return std::make_unique<TallRecurrenceCount>(
        p, x, r, std::max({groups_for_bound(bound.bits), at_least, std::size_t{1}}));
}

std::unique_ptr<TallRecurrenceCount> TallRecurrenceCount::from_task(
    std::span<const std::int64_t> words) {
    // n, c, d, x, r and the groups, each prime's list at most 10^7 long.
    const std::optional<GroupTask> task =
        GroupTask::read(words, 10'000'000 / static_cast<std::int64_t>(ntt_lanes));
    if (!task || plain_count(task->p, task->x, task->r) ||
        !tall_recurrence_applies(task->p, task->x, task->r)) {
        return nullptr;
    }
    return std::make_unique<TallRecurrenceCount>(task->p, task->x, task->r, task->groups);
}

TallRecurrenceCount::TallRecurrenceCount(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                         std::size_t groups)
    : p_(p),
      x_(x),
      r_(r),
      groups_(std::max<std::size_t>(groups, 1)),
      primes_(largest_ntt_primes(groups_ * ntt_lanes)) {}

std::unique_ptr<ResidueCount::Worker> TallRecurrenceCount::worker() const {
    return std::make_unique<GroupWorker>(*this);
}

mpz_class TallRecurrenceCount::combine(std::span<const std::uint32_t> residues) const {
    std::vector<std::uint64_t> joined(primes_.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        joined[i] = residues[2 * i] | std::uint64_t{residues[2 * i + 1]} << 32;
    }
    return reconstruct_from_residues(std::span<const std::uint64_t>(primes_),
                                     std::span<const std::uint64_t>(joined), available_threads());
}

std::vector<std::int64_t> TallRecurrenceCount::task() const {
    return GroupTask{p_, x_, r_, groups_}.words();
}

Cost tall_recurrence_cost(const Shape& s) {
    return {tall_recurrence_seconds(s.p, s.x, s.r, s.answer_bits, s.threads),
            tall_recurrence_bytes(s.p, s.answer_bits, s.threads)};
}

}  // namespace brickpaths
