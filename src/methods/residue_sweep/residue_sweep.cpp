#include "methods/residue_sweep/residue_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "board/contract.hpp"
#include "machine/memory_budget.hpp"
#include "machine/worker_threads.hpp"
#include "methods/answer_bound.hpp"
#include "methods/machine_speeds.hpp"
#include "methods/residue_sweep/group_queue.hpp"
#include "methods/residue_sweep/group_sweep.hpp"
#include "numeric/modular.hpp"

namespace brickpaths {

namespace {

using detail::GroupQueue;
using detail::GroupSweep;
using detail::LaneCell;
using detail::lanes;

// The widest row of a group (64 bytes a cell) that the machine's L2 cache
// holds with room to spare (see speeds::residue_group_cell).
constexpr std::int64_t widest_in_cache = 4096;
constexpr double bits_per_prime = 30.999;
// The rounds of groups per thread from which a lossy bound is redone in
// long doubles.
constexpr double wide_bound_rounds = 32;

// Below this many corridor cells the threads wait for the bound rather than
// count groups that may not be needed.
constexpr double early_start_cells = 1 << 18;

// How many groups of the largest primes `helpers` threads may count, one
// each, while the bound is found: none on a small corridor, and no more than
// a crude bound could need (a row's cells are at most 2 x width times the row
// above's largest). The groups counted are used whether or not the bound
// needs them all.
std::size_t groups_before_bound(const BoardParameters& p, std::int32_t r, std::int64_t widest,
                                std::size_t helpers) {
    const std::int64_t rows = std::int64_t{p.d} - r + 1;
    if (helpers == 0 || static_cast<double>(rows) * static_cast<double>(widest) < early_start_cells)
        return 0;
    const double crude_bits =
        static_cast<double>(rows) * std::log2(2.0 * static_cast<double>(widest) + 1) + 1;
    const auto crude_groups =
        static_cast<std::size_t>(std::ceil(crude_bits / bits_per_prime / lanes));
    return std::min(helpers, crude_groups);
}

}  // namespace

bool residue_sweep_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return x >= 1 && x <= row_length(p.n, r) && r <= p.d;
}

double residue_sweep_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                             double answer_bits, unsigned threads) {
    const CorridorExtent extent = corridor_extent(p.n, x, r, p.c, p.d);
    const double cells = extent.cells;
    const auto groups = static_cast<double>(groups_holding(answer_bits + 1, bits_per_prime, lanes));
    const double rounds = std::ceil(groups / std::max(1u, threads));
    const double per_cell = extent.widest > widest_in_cache ? speeds::residue_wide_group_cell
                                                            : speeds::residue_group_cell;
    // A count of many rounds may take the long double bound as well.
    const double bound_seconds =
        cells * (speeds::residue_bound_cell +
                 (rounds >= wide_bound_rounds ? speeds::residue_wide_bound_cell : 0));
    const double shared_caches =
        1 + speeds::residue_threads_slowdown * std::max(0.0, 1 - 2.0 / std::max(1u, threads));
    const double group_seconds = cells * per_cell * shared_caches;
    if (threads <= 1) return bound_seconds + groups * group_seconds;
    // While this thread finds the bound the others count their early
    // groups, one each: what they finish by then is off the rounds after.
    const auto early = static_cast<double>(groups_before_bound(p, r, extent.widest, threads - 1));
    const double during =
        std::min(early, (threads - 1) * std::min(1.0, bound_seconds / group_seconds));
    return bound_seconds + std::ceil(std::max(0.0, groups - during) / threads) * group_seconds;
}

namespace {

// The count rebuilt from its residues, in GMP's products.
double rebuild_seconds(double answer_bits) {
    const double bits = std::max(answer_bits, 1.0);
    return bits * std::log2(bits + 1) * speeds::rebuild_bit;
}

}  // namespace

double residue_sweep_bytes(double widest, double answer_bits, unsigned threads) {
    return threads * (widest + static_cast<double>(detail::group_buffer_extra_cells)) * 64 +
           2 * widest * 16 + reconstruction_peak_bytes(answer_bits);
}

namespace {

// The primes from `from` on, 16 to a group; spare lanes of the last group take
// 2^31 - 1 (their residues are not read).
std::vector<LaneCell> in_groups(std::span<const std::uint32_t> primes, std::size_t from) {
    std::vector<LaneCell> groups((primes.size() - from + lanes - 1) / lanes);
    for (std::size_t i = 0; i < groups.size() * lanes; ++i) {
        groups[i / lanes].lane[i % lanes] =
            from + i < primes.size() ? primes[from + i] : 2147483647u;
    }
    return groups;
}

std::int64_t widest_row(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    std::int64_t widest = 0;
    for (Corridor corridor(p.n, x, r, p.c, p.d);; corridor.step()) {
        widest = std::max(widest, corridor.span().size());
        if (corridor.row() == p.d) break;
    }
    return widest;
}

// Counts every group of `queue` on up to `threads` threads, this one among
// them. When the queue is not settled, `settle` (run here while the first
// threads count the early groups) gives it its later groups. Returns false
// when cancelled.
template <class Settle>
bool count_groups(const GroupSweep& sweep, GroupQueue& queue, unsigned threads,
                  const Progress& progress, Settle settle) {
    const auto most = std::max<std::size_t>(threads, 1);
    refuse_if_rows_cannot_fit(sweep.buffer_cells() * most, sizeof(LaneCell));
    std::mutex mutex;  // guards done, and orders the reports
    std::size_t done = 0;
    Workers<std::vector<LaneCell>> workers(
        static_cast<unsigned>(most), [&] { return std::vector<LaneCell>(sweep.buffer_cells()); },
        [&](std::vector<LaneCell>& buffer) {
            while (!workers.stopping() && !progress.cancelled()) {
                const std::optional<std::size_t> g = queue.take();
                if (!g) return;
                if (!sweep.run(queue.primes(*g), buffer, queue.residues(*g), progress)) return;
                const std::lock_guard<std::mutex> lock(mutex);
                ++done;
                if (queue.settled()) {
                    progress.report(static_cast<double>(done) / static_cast<double>(queue.total()));
                }
            }
        });
    if (!queue.settled()) {
        workers.start(std::min(most - 1, queue.early()));
        try {
            queue.settle(settle());
        } catch (...) {
            queue.abandon();
            workers.stop_and_join();
            throw;
        }
    }
    workers.start(std::min(most, std::max<std::size_t>(queue.total(), 1)) - 1);
    workers.run();
    return !progress.cancelled();
}

mpz_class rebuild(GroupQueue& queue, std::span<const std::uint32_t> primes, unsigned threads) {
    std::vector<std::uint32_t> residues(primes.size());
    for (std::size_t i = 0; i < primes.size(); ++i)
        residues[i] = queue.residues(i / lanes).lane[i % lanes];
    return reconstruct_from_residues(primes, residues, threads);
}

// The largest primes below 2^31, whole groups of them and at least
// `at_least` groups, whose product passes the count's proven bound; none for
// a count of 0.
std::vector<std::uint32_t> primes_for_bound(const BoardParameters& p, std::int32_t x,
                                            std::int32_t r, unsigned threads,
                                            std::size_t at_least) {
    CorridorBound bound = answer_bound(p, x, r);
    // Where the double bound lost cells below its range it may ask for
    // many more primes than needed; on counts of many rounds of groups
    // the long double bound (about 5 rounds' time) pays for itself.
    const double rounds =
        static_cast<double>(bound.bits) / bits_per_prime / lanes / std::max(1u, threads);
    if (bound.lossy && rounds >= wide_bound_rounds) {
        bound.bits = std::min(bound.bits, answer_bound_wide(p, x, r).bits);
    }
    if (bound.bits == 0) return {};
    // Whole groups of the largest primes whose product has more than
    // bound.bits bits; the estimate of 31 bits less a little a prime is
    // checked exactly.
    std::size_t groups =
        std::max(groups_holding(static_cast<double>(bound.bits), bits_per_prime, lanes), at_least);
    std::vector<std::uint32_t> primes =
        largest_primes<std::uint32_t>(primes_below_2_31, groups * lanes);
    while (mpz_sizeinbase(product_of(primes).get_mpz_t(), 2) <= bound.bits) {
        primes = largest_primes<std::uint32_t>(primes_below_2_31, ++groups * lanes);
    }
    return primes;
}

}  // namespace

mpz_class count_residue_sweep(const BoardParameters& p, std::int32_t x, std::int32_t r,
                              const Progress& progress, unsigned threads) {
    if (!residue_sweep_applies(p, x, r)) return 0;
    const detail::ResidueShape shape;
    const GroupSweep sweep{p,
                           x,
                           r,
                           detail::lane_row_kernel(detail::best_lane_kernel()),
                           widest_row(p, x, r),
                           shape.band_rows,
                           shape.piece_cells};
    // On a large corridor the other threads start on the largest primes,
    // one group each, while this one finds the bound.
    const std::size_t early_groups =
        groups_before_bound(p, r, sweep.widest, threads > 1 ? threads - 1 : 0);
    std::vector<std::uint32_t> primes =
        largest_primes<std::uint32_t>(primes_below_2_31, early_groups * lanes);
    GroupQueue queue(in_groups(primes, 0), false);
    bool none = false;
    const bool finished = count_groups(sweep, queue, threads, progress, [&] {
        primes = primes_for_bound(p, x, r, threads, early_groups);
        none = primes.empty();
        if (none) return std::vector<LaneCell>{};
        return in_groups(primes, early_groups * lanes);
    });
    if (!finished || none) return 0;
    return rebuild(queue, primes, threads);
}

class ResidueSweepCount::SweepWorker final : public ResidueCount::Worker {
public:
    explicit SweepWorker(const ResidueSweepCount& count) : count_(count) {
        refuse_if_rows_cannot_fit(count.sweep_.buffer_cells(), sizeof(LaneCell));
        buffer_.resize(count.sweep_.buffer_cells());
    }

    bool count(std::size_t g, std::span<std::uint32_t> residues,
               const Progress& progress) override {
        BRICKPATHS_EXPECTS(g < count_.groups_.size() && residues.size() == lanes);
        LaneCell out;
        if (!count_.sweep_.run(count_.groups_[g], buffer_, out, progress)) return false;
        std::copy(std::begin(out.lane), std::end(out.lane), residues.begin());
        return true;
    }

private:
    const ResidueSweepCount& count_;
    std::vector<LaneCell> buffer_;
};

BoardGroupCount::PrimesKind ResidueSweepCount::primes_kind() const {
    return {primes_below_2_31.bits, primes_below_2_31.two_adicity, primes_.front()};
}

std::unique_ptr<ResidueSweepCount> ResidueSweepCount::bounded(const BoardParameters& p,
                                                              std::int32_t x, std::int32_t r,
                                                              unsigned threads,
                                                              std::size_t at_least) {
    const std::vector<std::uint32_t> primes =
        primes_for_bound(p, x, r, threads, std::max<std::size_t>(at_least, 1));
    return std::make_unique<ResidueSweepCount>(
        p, x, r, std::max({primes.size() / lanes, at_least, std::size_t{1}}));
}

std::size_t ResidueSweepCount::early_groups(const BoardParameters& p, std::int32_t x,
                                            std::int32_t r, unsigned threads) {
    return groups_before_bound(p, r, widest_row(p, x, r), threads);
}

std::unique_ptr<ResidueSweepCount> ResidueSweepCount::from_task(
    std::span<const std::int64_t> words) {
    // n, c, d, x, r and the groups, at most as many as one list of primes
    // holds.
    const std::optional<GroupTask> task =
        GroupTask::read(words, static_cast<std::int64_t>(most_primes_listed / lanes));
    if (!task || !residue_sweep_applies(task->p, task->x, task->r)) return nullptr;
    return std::make_unique<ResidueSweepCount>(task->p, task->x, task->r, task->groups);
}

ResidueSweepCount::ResidueSweepCount(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                     std::size_t groups)
    : BoardGroupCount(p, x, r),
      primes_(largest_primes<std::uint32_t>(primes_below_2_31, groups * lanes)),
      groups_(in_groups(primes_, 0)),
      sweep_{p_,
             x_,
             r_,
             detail::lane_row_kernel(detail::best_lane_kernel()),
             widest_row(p_, x_, r_),
             detail::ResidueShape{}.band_rows,
             detail::ResidueShape{}.piece_cells} {}

std::unique_ptr<ResidueCount::Worker> ResidueSweepCount::worker() const {
    return std::make_unique<SweepWorker>(*this);
}

mpz_class ResidueSweepCount::combine(std::span<const std::uint32_t> residues) const {
    return reconstruct_from_residues(primes_, residues);
}

namespace detail {

mpz_class count_residues_modulo(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                std::span<const std::uint32_t> primes, const Progress& progress,
                                unsigned threads, LaneKernel kernel, ResidueShape shape) {
    if (!residue_sweep_applies(p, x, r)) return 0;
    const GroupSweep sweep{
        p, x, r, lane_row_kernel(kernel), widest_row(p, x, r), shape.band_rows, shape.piece_cells};
    GroupQueue queue(in_groups(primes, 0), true);
    if (!count_groups(sweep, queue, threads, progress, [] { return std::vector<LaneCell>{}; })) {
        return 0;
    }
    return rebuild(queue, primes, threads);
}

}  // namespace detail

Cost residue_sweep_cost(const Shape& s) {
    return {residue_sweep_seconds(s.p, s.x, s.r, s.answer_bits, s.threads),
            residue_sweep_bytes(s.widest, s.answer_bits, s.threads),
            rebuild_seconds(s.answer_bits)};
}

}  // namespace brickpaths
