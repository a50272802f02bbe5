#include "methods/tall_recurrence/tall_recurrence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/contract.hpp"
#include "machine/thread_count.hpp"
#include "machine/worker_threads.hpp"
#include "methods/answer_bound.hpp"
#include "methods/machine_speeds.hpp"
#include "methods/tall_recurrence/ntt_polynomials.hpp"
#include "methods/tall_recurrence/ntt_primes.hpp"
#include "numeric/modular.hpp"

namespace brickpaths {

namespace {

using detail::ntt_lanes;
using detail::NttCell;
using detail::NttGroup;
using detail::NttKernelTable;
using detail::NttPoly;

// Transforms of up to 2^most_ntt_two_adicity points: 2n + 2 of them.
constexpr std::int64_t widest = (std::int64_t{1} << (most_ntt_two_adicity - 1)) - 2;

// About the bits a prime of the `used` first of a form's primes holds, for
// the estimates: the primes c 2^k + 1 lie spread evenly below 2^50, the
// largest first (the list runs down to small ones: 11 x 2^21 + 1, about
// 2^24.5, ends the shortest transforms' list), so the first share f of
// them hold about 50 + log2(1 - f / 2) bits each; 49.99 for the first few.
double bits_per_prime(unsigned two_adicity, double used) {
    const double share =
        std::min(1.0, used / static_cast<double>(ntt_primes_of(two_adicity).count));
    return std::min(49.99, ntt_prime_bits + std::log2(1 - share / 2));
}

// About the groups of a form's primes whose product passes 2^bits.
std::size_t groups_estimated(unsigned two_adicity, double bits) {
    const double first = static_cast<double>(groups_holding(bits, 49.99, ntt_lanes) * ntt_lanes);
    return groups_holding(bits, bits_per_prime(two_adicity, first), ntt_lanes);
}

// A row of the board in lanes: column y at index y + 2, with zeros at
// columns -1, 0 and from the row's end to n + 2, so that the moves of every
// kind of row read inside it.
class LaneRow {
public:
    LaneRow() = default;
    explicit LaneRow(std::int64_t n) : cells_(static_cast<std::size_t>(n + 6)) {}
    // n cells and their margins, all zero, in the memory the row has where it suffices.
    void reset(std::int64_t n) { cells_.assign(static_cast<std::size_t>(n + 6), NttCell{}); }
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

}  // namespace

namespace detail {

// What every group's count shares: the board, the sources of the column
// transfer (the start, or row 0's arrivals from a start above it) and the
// pairs of rows from their row to the target's, or, where those sources are
// too wide to pay, the middle of whole rows that the first terms need.
struct TallSetup {
    BoardParameters p;
    std::int32_t x;
    std::int32_t r;
    std::size_t transform;  // points of the largest transform
    ColumnTransfer transfer;
    std::uint64_t pairs;
    bool by_first_terms;
    WholeMiddle middle;
};

}  // namespace detail

namespace {

using detail::TallSetup;

// A thread's arrays, kept from group to group: allocated a group at a time
// among the other threads' blocks, they would leave holes in the one heap.
// The column transfer's values; the two rows of a sweep in lanes; from a
// start above row 0 its arrivals in row 0; and for the first terms the rows
// arriving at and leaving the middle and the terms themselves.
struct GroupScratch {
    detail::TransferValues values;
    LaneRow row;
    LaneRow other;
    NttPoly arrivals;
    LaneRow arriving;
    NttPoly leaving;
    NttPoly terms;
};

// The count modulo a group's 8 primes through a middle of whole rows, by its
// first terms: the rows from the start to the middle's first row and from
// its last row to the target by sweeps in lanes, then u_i = leaving . T^i .
// arriving for i < n (the first n terms, n^2 cell steps), whose generating
// function U has numerator P = U Q* mod x^n.
NttCell count_by_first_terms(const TallSetup& setup, const NttGroup& group, GroupScratch& scratch) {
    const NttKernelTable& kernel = group.kernel();
    const std::int64_t n = setup.p.n;
    const auto size = static_cast<std::size_t>(n);
    const NttCell one = ones();
    LaneRow& row = scratch.row;
    LaneRow& other = scratch.other;
    row.reset(n);
    other.reset(n);

    // Arriving: paths from the start to each cell of the middle's first row.
    for (std::int64_t y = setup.x; y <= row_length(n, setup.r); ++y) *row.column(y) = one;
    for (std::int64_t k = setup.r; k < setup.middle.first; ++k) {
        step_down(kernel, group, n, k, row, other);
        std::swap(row, other);
    }
    LaneRow& arriving = scratch.arriving;
    arriving = row;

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
    NttPoly& leaving = scratch.leaving;
    leaving.resize(size);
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

    const auto pairs = static_cast<std::uint64_t>((setup.middle.last - setup.middle.first) / 2);
    const std::size_t terms = static_cast<std::size_t>(std::min<std::uint64_t>(size, pairs + 1));
    NttPoly& u = scratch.terms;
    u.assign(size, NttCell{});
    kernel.transfer_terms(arriving.column(1), leaving.data(), size, terms, u.data(),
                          group.primes());
    if (pairs < size) return u[pairs];

    // Q* from the column transfer (any sources will do), of degree below n,
    // given here a zero coefficient of x^n so that deg P < its length.
    detail::TransferValues values = detail::column_transfer_values(
        group, {static_cast<std::uint64_t>(n), 1, 1, true, 1, true, 0});
    NttPoly q = detail::coefficients_of_values(group, std::move(values.denominator), size);
    q.push_back(NttCell{});
    const NttPoly numerator = detail::multiply_mod_x(group, u, q, size);
    return detail::kth_term(group, numerator, q, pairs);
}

// Arrivals in row 0 (before the moves right along it) from a start above
// it, over the setup's source columns, into `scratch.arrivals`: the start's
// rows swept in lanes down to row -1, whose cells y - 2 and y - 1 lead to
// cell y of row 0.
void arrivals_in_row_0(const TallSetup& setup, const NttGroup& group, GroupScratch& scratch) {
    const std::int64_t n = setup.p.n;
    const NttCell one = ones();
    LaneRow& row = scratch.row;
    LaneRow& other = scratch.other;
    row.reset(n);
    other.reset(n);
    for (std::int64_t y = setup.x; y <= row_length(n, setup.r); ++y) *row.column(y) = one;
    for (std::int64_t k = setup.r; k < -1; ++k) {
        step_down(group.kernel(), group, n, k, row, other);
        std::swap(row, other);
    }
    const auto first = static_cast<std::int64_t>(setup.transfer.first);
    const auto last = static_cast<std::int64_t>(setup.transfer.last);
    NttPoly& arrivals = scratch.arrivals;
    arrivals.resize(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t y = first; y <= last; ++y) {
        const NttCell& left = *row.column(y - 2);
        const NttCell& right = *row.column(y - 1);
        NttCell& out = arrivals[static_cast<std::size_t>(y - first)];
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t sum = left.lane[l] + right.lane[l];
            const std::uint64_t q = group.primes().p.lane[l];
            out.lane[l] = sum >= q ? sum - q : sum;
        }
    }
}

// The count modulo the group's 8 primes, in the thread's `scratch`.
// Nothing where `progress` is cancelled on the way.
std::optional<NttCell> count_group(const TallSetup& setup, const NttGroup& group,
                                   GroupScratch& scratch, const Progress* progress = nullptr) {
    if (setup.by_first_terms) return count_by_first_terms(setup, group, scratch);
    // The count is [z^K] P / Q*, P and Q* at the transforms' points straight
    // from the column transfer.
    if (setup.r < 0) arrivals_in_row_0(setup, group, scratch);
    const std::span<const NttCell> weights =
        setup.r < 0 ? std::span<const NttCell>(scratch.arrivals) : std::span<const NttCell>{};
    detail::TransferValues& values = scratch.values;
    if (!detail::column_transfer_values(group, setup.transfer, weights, values, progress)) {
        return std::nullopt;
    }
    return detail::kth_term_of_values(group, values.numerator, values.denominator,
                                      static_cast<std::size_t>(setup.p.n), setup.pairs);
}

// Seconds of a group's numerator and denominator at its points.
double transfer_group_seconds(detail::ColumnTransfer transfer) {
    const std::size_t points = detail::transform_size(static_cast<std::size_t>(2 * transfer.n)) / 2;
    transfer.order = points;
    return static_cast<double>(points) * detail::column_transfer_products(transfer) *
           speeds::ntt_column_product;
}
double first_terms_group_seconds(double n, double pairs) {
    return n * std::min(n, pairs + 1) * speeds::ntt_first_term_cell;
}

TallSetup make_setup(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    const auto n = static_cast<std::uint64_t>(p.n);
    const auto c = static_cast<std::uint64_t>(p.c);
    const bool target_odd = p.d % 2 != 0;
    TallSetup setup{p, x, r, detail::transform_size(2 * n), {}, 0, false, {}};
    if (r >= 0) {
        setup.transfer = {n,
                          static_cast<std::uint64_t>(x),
                          static_cast<std::uint64_t>(x),
                          r % 2 != 0,
                          c,
                          target_odd,
                          0};
        setup.pairs = static_cast<std::uint64_t>((std::int64_t{p.d} - r) / 2);
        return setup;
    }
    // From above row 0: its arrivals from the start's rows, from the
    // leftmost the start reaches to the row's end.
    const auto first =
        static_cast<std::uint64_t>(std::max<std::int64_t>(1, leftmost_reachable(x, r, 0)));
    setup.transfer = {n, first, n - 1, false, c, target_odd, 0};
    setup.pairs = static_cast<std::uint64_t>(p.d / 2);
    // The first terms need a middle of whole rows.
    const std::optional<WholeMiddle> middle = whole_row_middle(p.n, x, r, p.c, p.d);
    if (!middle) return setup;
    const double middle_pairs = static_cast<double>(middle->last - middle->first) / 2;
    setup.by_first_terms =
        first_terms_group_seconds(p.n, middle_pairs) < transfer_group_seconds(setup.transfer);
    if (setup.by_first_terms) {
        setup.middle = *middle;
        setup.transform = detail::transform_size(2 * n + 2);
    }
    return setup;
}

}  // namespace

// k primes, each at least the k-th, have a product of at least k log2(p_k)
// bits (less a margin for the logarithm's rounding).
std::size_t detail::ntt_groups_for_bound(std::size_t bits, unsigned two_adicity) {
    const NttPrimeSupply& supply = ntt_primes_of(two_adicity);
    if (static_cast<double>(bits) + 1 >= supply.bits) {
        throw TooFewPrimes("its count needs more NTT primes than there are (a bound of " +
                           std::to_string(bits) + " bits)");
    }
    std::size_t needed =
        std::max<std::size_t>(groups_estimated(two_adicity, static_cast<double>(bits)), 1);
    while (true) {
        if (needed * ntt_lanes > supply.count) {
            throw TooFewPrimes("its count needs more NTT primes than there are (a bound of " +
                               std::to_string(bits) + " bits)");
        }
        const std::uint64_t least = ntt_primes_from(two_adicity, needed * ntt_lanes - 1, 1)[0];
        const double lower = static_cast<double>(needed * ntt_lanes) *
                             (std::log2(static_cast<double>(least)) - 1e-9);
        if (lower > static_cast<double>(bits) + 1) return needed;
        ++needed;
    }
}

namespace {

// The proven bound on the count's bits: by T's largest eigenvalue where
// that works, else by the pass over the corridor.
std::size_t bound_bits(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    if (const std::optional<CorridorBound> bound = transfer_bound(p, x, r)) return bound->bits;
    return answer_bound(p, x, r).bits;
}

}  // namespace

bool tall_recurrence_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    // The column transfer serves every start and target from row 0 on, and
    // a start above row 0 through row 0's arrivals.
    if (p.n < 2 || p.n > widest || p.d < 0 || !target_reachable(p.n, x, r, p.c, p.d)) return false;
    // Two bits a row bound the count's growth with room to spare once the
    // rows outnumber the columns (it grows by about 1.74 there), and 2.44 n
    // what the rows add while they do not: past what every NTT prime of the
    // longest transform the count may take holds, it cannot be rebuilt.
    const double rows = static_cast<double>(std::int64_t{p.d} - r);
    const unsigned form =
        ntt_two_adicity_for(detail::transform_size(2 * static_cast<std::size_t>(p.n) + 2));
    return 2 * rows + 3 * static_cast<double>(p.n) + 64 < ntt_primes_of(form).bits;
}

namespace {

// tall_recurrence_cost's two halves for the count's setup.
double seconds_of(const TallSetup& setup, double answer_bits, unsigned threads) {
    const BoardParameters& p = setup.p;
    const std::int32_t r = setup.r;
    const WholeMiddle& middle = setup.middle;
    const double n = p.n;
    const auto groups = static_cast<double>(
        groups_estimated(ntt_two_adicity_for(setup.transform), answer_bits + 1));
    const double points = static_cast<double>(setup.transform);
    const double half = points / 2;
    // The halvings down to the k where kth_term takes the series instead,
    // each four transforms of half the points.
    const double pairs = setup.by_first_terms ? static_cast<double>(middle.last - middle.first) / 2
                                              : static_cast<double>(setup.pairs);
    const auto series_below = static_cast<double>(
        std::max<std::size_t>(1, detail::kth_term_series_below(setup.transform)));
    const double halvings =
        pairs < series_below ? 0 : std::floor(std::log2((pairs + 1) / series_below)) + 1;
    const double transform_point = half < speeds::ntt_cached_transform_points
                                       ? speeds::ntt_transform_point
                                       : speeds::ntt_transform_point_uncached;
    // Each halving widens both polynomials first, and both go back to
    // coefficients for the series, whose dot products end the term.
    const double series = std::min(pairs, series_below);
    const double transforms = (4 * halvings + 2) * half * std::log2(half) * transform_point +
                              series * series / 2 * speeds::ntt_column_product;
    const double tables = points * speeds::ntt_table_point *
                          std::pow(std::max(1.0, points / 4096), speeds::ntt_table_growth);
    // A group of 8 primes: its numerator and denominator at the points and
    // the start's rows above row 0 (or the first terms, the rows at the
    // ends and the denominator alone), the halvings, the tables and what
    // every group costs besides (its roots found by powers, its arrays made).
    const double ends = setup.by_first_terms
                            ? static_cast<double>(middle.first - r + p.d - middle.last)
                            : std::max(0.0, -static_cast<double>(r));
    const double values =
        setup.by_first_terms
            ? first_terms_group_seconds(n, pairs) +
                  transfer_group_seconds({setup.transfer.n, 1, 1, true, 1, true, 0})
            : transfer_group_seconds(setup.transfer);
    const double in_registers =
        values + ends * n * speeds::ntt_end_row_cell + tables + speeds::ntt_group_fixed;
    const double cores = std::max(1u, threads);
    // The bound, on this thread before the groups: the bisection's shooting
    // along the row, and the start's rows above row 1.
    const double bound =
        60 * n * speeds::ntt_bound_column + std::max(0.0, 1.0 - r) * n * speeds::ntt_bound_cell;
    // The groups go round the threads in whole rounds, each thread slower
    // as more share the caches, and transforms that stream from memory
    // slower again as more threads share its bandwidth.
    const double rounds = std::ceil(groups / cores);
    const double shared_caches = 1 + speeds::ntt_threads_slowdown * std::max(0.0, 1 - 2.0 / cores);
    const double shared_memory =
        half < speeds::ntt_streaming_points
            ? shared_caches
            : std::max(shared_caches, speeds::ntt_streaming_slowdown +
                                          speeds::ntt_streaming_slowdown_a_thread * cores);
    return bound + rounds * (in_registers * shared_caches + transforms * shared_memory);
}

// The part of them in GMP's and the word arithmetic's plain code, which the
// NTT kernels' sample does not measure: the primes found, and the count
// rebuilt from its residues on its threads.
double gmp_seconds_of(double answer_bits, unsigned two_adicity, unsigned threads) {
    const double groups = static_cast<double>(groups_estimated(two_adicity, answer_bits + 1));
    const double bits = std::max(answer_bits, 1.0);
    const double cores = std::max(1u, threads);
    return groups * ntt_lanes * speeds::ntt_prime_search +
           bits * std::log2(bits + 1) * speeds::ntt_rebuild_bit *
               (speeds::ntt_rebuild_serial_share +
                (1 - speeds::ntt_rebuild_serial_share) /
                    std::min(cores, speeds::ntt_rebuild_threads));
}

double bytes_of(const TallSetup& setup, double answer_bits, unsigned threads) {
    // A thread, through the column transfer: the tables, the numerator's
    // and the denominator's values and the halvings' arrays, 400 bytes a
    // transform point and 160 KiB besides (address space measured at n =
    // 10^3 and 10^4 on 1, 4 and 8 threads), and from a start above row 0
    // the two rows of its sweep and row 0's arrivals. Through the first
    // terms: the tables and Q*'s arrays of its last steps, 280 bytes a point
    // (254 to 305 measured at n = 2000 to 10^4, 1 to 15 threads), and its
    // five rows. Then the groups' residues. The rebuilding comes after the
    // threads' arrays have gone. The bound's three rows of doubles come and
    // go before.
    const double n = setup.p.n;
    const double points = static_cast<double>(setup.transform);
    const double per_thread =
        setup.by_first_terms ? 280 * points + (160 << 10) + 64 * 5 * (n + 6)
                             : 400 * points + (160 << 10) + (setup.r < 0 ? 64 * 3 * (n + 6) : 0);
    const auto groups = static_cast<double>(
        groups_estimated(ntt_two_adicity_for(setup.transform), answer_bits + 1));
    return std::max(std::max(1u, threads) * per_thread, reconstruction_peak_bytes(answer_bits)) +
           groups * 128;
}

}  // namespace

std::optional<mpz_class> count_tall_recurrence(const BoardParameters& p, std::int32_t x,
                                               std::int32_t r, const Progress& progress,
                                               unsigned threads, detail::NttKernel kernel) {
    if (const std::optional<int> plain = plain_count(p, x, r)) return *plain;
    if (!tall_recurrence_applies(p, x, r)) return std::nullopt;
    const unsigned most = std::max(1u, threads == 0 ? available_threads() : threads);
    const std::unique_ptr<TallRecurrenceCount> count =
        TallRecurrenceCount::bounded(p, x, r, 1, kernel, most);
    std::vector<std::uint32_t> residues(count->groups() * count->residues_per_group());
    if (!count_groups_on_threads(*count, 0, count->groups(), residues, most, progress))
        return mpz_class(0);
    return count->combine(residues);
}

// A thread's tables and arrays, made for its first group and refilled for
// each after it: allocated anew, each group's memory would come from the
// system and go back to it (tens of MiB a group at n = 10^5).
class TallRecurrenceCount::GroupWorker final : public ResidueCount::Worker {
public:
    explicit GroupWorker(const TallRecurrenceCount& count) : count_(count) {}

    bool count(std::size_t g, std::span<std::uint32_t> residues,
               const Progress& progress) override {
        BRICKPATHS_EXPECTS((g + 1) * ntt_lanes <= count_.primes_.size() &&
                           residues.size() == 2 * ntt_lanes);
        if (progress.cancelled()) return false;
        const std::span<const std::uint64_t> primes(count_.primes_.data() + g * ntt_lanes,
                                                    ntt_lanes);
        if (group_) {
            group_->set_primes(primes);
        } else {
            group_ = std::make_unique<NttGroup>(primes, count_.setup_->transform, count_.kernel_);
        }
        const std::optional<NttCell> counted =
            count_group(*count_.setup_, *group_, scratch_, &progress);
        if (!counted) return false;
        const NttCell& cell = *counted;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            residues[2 * l] = static_cast<std::uint32_t>(cell.lane[l]);
            residues[2 * l + 1] = static_cast<std::uint32_t>(cell.lane[l] >> 32);
        }
        return true;
    }

private:
    const TallRecurrenceCount& count_;
    std::unique_ptr<NttGroup> group_;
    GroupScratch scratch_;
};

std::unique_ptr<TallRecurrenceCount> TallRecurrenceCount::bounded(
    const BoardParameters& p, std::int32_t x, std::int32_t r, std::size_t at_least,
    detail::NttKernel kernel, unsigned threads, unsigned two_adicity) {
    const std::size_t bits = bound_bits(p, x, r);
    if (two_adicity == 0) two_adicity = ntt_two_adicity_for(make_setup(p, x, r).transform);
    return std::make_unique<TallRecurrenceCount>(
        p, x, r,
        std::max({detail::ntt_groups_for_bound(bits, two_adicity), at_least, std::size_t{1}}),
        kernel, threads, two_adicity);
}

std::unique_ptr<TallRecurrenceCount> TallRecurrenceCount::from_task(
    std::span<const std::int64_t> words) {
    // n, c, d, x, r and the groups, as many as there are NTT primes for.
    const std::optional<GroupTask> task = GroupTask::read(
        words, static_cast<std::int64_t>(ntt_primes_of(least_ntt_two_adicity).count / ntt_lanes));
    if (!task || plain_count(task->p, task->x, task->r) ||
        !tall_recurrence_applies(task->p, task->x, task->r)) {
        return nullptr;
    }
    const unsigned two_adicity =
        ntt_two_adicity_for(make_setup(task->p, task->x, task->r).transform);
    if (task->groups * ntt_lanes > ntt_primes_of(two_adicity).count) return nullptr;
    return std::make_unique<TallRecurrenceCount>(task->p, task->x, task->r, task->groups);
}

TallRecurrenceCount::TallRecurrenceCount(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                         std::size_t groups, detail::NttKernel kernel,
                                         unsigned threads, unsigned two_adicity)
    : BoardGroupCount(p, x, r),
      groups_(std::max<std::size_t>(groups, 1)),
      setup_(std::make_shared<const TallSetup>(make_setup(p, x, r))),
      two_adicity_(std::max(two_adicity, ntt_two_adicity_for(setup_->transform))),
      primes_(largest_ntt_primes(groups_ * ntt_lanes, two_adicity_)),
      kernel_(kernel),
      threads_(threads == 0 ? available_threads() : threads) {}

TallRecurrenceCount::~TallRecurrenceCount() = default;

BoardGroupCount::PrimesKind TallRecurrenceCount::primes_kind() const {
    return {ntt_prime_bits, two_adicity_, static_cast<std::int64_t>(primes_.front())};
}

std::unique_ptr<ResidueCount::Worker> TallRecurrenceCount::worker() const {
    return std::make_unique<GroupWorker>(*this);
}

mpz_class TallRecurrenceCount::combine(std::span<const std::uint32_t> residues) const {
    BRICKPATHS_EXPECTS(residues.size() == 2 * primes_.size());
    std::vector<std::uint64_t> joined(primes_.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        joined[i] = residues[2 * i] | std::uint64_t{residues[2 * i + 1]} << 32;
    }
    return reconstruct_from_residues(std::span<const std::uint64_t>(primes_),
                                     std::span<const std::uint64_t>(joined), threads_);
}

Cost tall_recurrence_cost(const Shape& s) {
    if (!tall_recurrence_applies(s.p, s.x, s.r)) return {0, 0};
    // One setup for both.
    const TallSetup setup = make_setup(s.p, s.x, s.r);
    return {seconds_of(setup, s.answer_bits, s.threads), bytes_of(setup, s.answer_bits, s.threads),
            gmp_seconds_of(s.answer_bits, ntt_two_adicity_for(setup.transform), s.threads)};
}

}  // namespace brickpaths
