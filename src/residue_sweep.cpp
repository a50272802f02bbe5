#include "residue_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "crt.hpp"
#include "memory_budget.hpp"

namespace brickpaths {

namespace {

using detail::LaneCell;
using detail::lanes;

// A row lives in one buffer, computed in place (see LaneRowKernel). Where the
// corridor's left end is held at column 1 a row starts one cell further
// right than the row above, so the row drifts right; it is moved back to
// `padding` once it has drifted `slack` cells, one copy every 2 x slack rows.
constexpr std::size_t padding = 2;
constexpr std::size_t slack = 64;
// Cancellation is also seen inside a group, every this many rows.
constexpr std::int64_t rows_between_checks = 256;

struct GroupSweep {
    const BoardParameters& p;
    std::int32_t x;
    std::int32_t r;
    detail::LaneRowKernel kernel;
    std::int64_t widest;

    std::size_t buffer_cells() const { return padding + slack + static_cast<std::size_t>(widest) + 4; }

    // The residues of the count for the group's primes, or false when
    // cancelled. `buffer` holds buffer_cells() cells, any contents.
    bool run(const LaneCell& primes, std::vector<LaneCell>& buffer, LaneCell& out,
             const Progress& progress) const {
        std::fill(buffer.begin(), buffer.end(), LaneCell{});
        out = LaneCell{};
        LaneCell one;
        std::fill(std::begin(one.lane), std::end(one.lane), 1u);

        Corridor corridor(p.n, x, r, p.c, p.d);
        Span span = corridor.span();
        if (span.empty()) return true;
        // Cell y of the current row sits at base + y - span.lo; base - 1 and
        // everything from dirty_end on are zero.
        std::size_t base = padding;
        const auto first_size = static_cast<std::size_t>(span.size());
        std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(base), first_size, one);
        std::size_t dirty_end = base + first_size;

        while (corridor.row() < p.d) {
            if (corridor.row() % rows_between_checks == 0 && progress.cancelled()) return false;
            if (base >= padding + slack) {
                const auto size = static_cast<std::size_t>(span.size());
                std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(base), size,
                            buffer.begin() + static_cast<std::ptrdiff_t>(padding));
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(padding + size),
                          buffer.begin() + static_cast<std::ptrdiff_t>(dirty_end), LaneCell{});
                base = padding;
                dirty_end = padding + size;
            }
            const std::int64_t s = row_offset(corridor.row());
            corridor.step();
            const Span next = corridor.span();
            if (next.empty()) return true;
            // New cell y is written over cell y + s above (the corridor's
            // left end moves by -s or less, so it never moves left).
            const std::size_t next_base = base + static_cast<std::size_t>(next.lo + s - span.lo);
            const auto size = static_cast<std::size_t>(next.size());
            kernel(buffer.data() + next_base, size, primes);
            buffer[next_base - 1] = LaneCell{};
            const std::size_t end = next_base + size;
            if (dirty_end > end) {
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(end),
                          buffer.begin() + static_cast<std::ptrdiff_t>(dirty_end), LaneCell{});
            }
            dirty_end = end;
            base = next_base;
            span = next;
        }
        if (span.contains(p.c)) out = buffer[base + static_cast<std::size_t>(p.c - span.lo)];
        return true;
    }
};

// Measured with bench/residue_sweep_program on the machine of
// bench/RESULTS.md, one thread: seconds per corridor cell of the bound's
// pass; per cell and group of 16 primes of the sweep, while a row of the
// group (64 bytes a cell) sits in a 512 KiB L2 cache with room to spare and
// once it does not; per bit times log2 bits of the reconstruction.
constexpr double bound_cell_seconds = 1.7e-9;
constexpr double group_cell_seconds = 2.4e-9;
constexpr double wide_group_cell_seconds = 3.3e-9;
constexpr std::int64_t widest_in_cache = 4096;
constexpr double rebuild_bit_seconds = 4.5e-9;
constexpr double bits_per_prime = 30.999;

}  // namespace

bool residue_sweep_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    return x >= 1 && x <= row_length(p.n, r) && r <= p.d;
}

double residue_sweep_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                             double answer_bits, unsigned threads) {
    if (!residue_sweep_applies(p, x, r)) return 0;
    const std::int64_t rows = std::int64_t{p.d} - r;
    const Span first = Corridor(p.n, x, r, p.c, p.d).span();
    const std::int64_t last_lo = std::max<std::int64_t>(1, x - (rows + 1) / 2);
    const std::int64_t last_width =
        std::max<std::int64_t>(0, std::min<std::int64_t>(row_length(p.n, p.d), p.c) - last_lo + 1);
    const double cells = static_cast<double>(rows + 1) *
                         (static_cast<double>(first.size()) + static_cast<double>(last_width)) / 2;
    const double groups = std::ceil((answer_bits + 2) / bits_per_prime / lanes);
    const double rounds = std::ceil(groups / std::max(1u, threads));
    const double bits = std::max(answer_bits, 1.0);
    const double per_cell = std::max(first.size(), last_width) > widest_in_cache
                                ? wide_group_cell_seconds
                                : group_cell_seconds;
    return cells * bound_cell_seconds + rounds * cells * per_cell +
           bits * std::log2(bits + 1) * rebuild_bit_seconds;
}

mpz_class count_residue_sweep(const BoardParameters& p, std::int32_t x, std::int32_t r,
                              const Progress& progress, unsigned threads) {
    const CorridorBound bound = answer_bound(p, x, r);
    if (bound.bits == 0) return 0;
    // Whole groups of the largest primes, as many as make a product of more
    // than bound.bits bits; the estimate of 31 bits less a little a prime is
    // checked exactly.
    auto groups = static_cast<std::size_t>(
        std::ceil((static_cast<double>(bound.bits) + 1) / bits_per_prime / lanes));
    std::vector<std::uint32_t> primes = largest_primes_below_2_31(groups * lanes);
    while (mpz_sizeinbase(product_of(primes).get_mpz_t(), 2) <= bound.bits) {
        primes = largest_primes_below_2_31(++groups * lanes);
    }
    return detail::count_residues_modulo(p, x, r, primes, progress, threads,
                                         detail::best_lane_kernel());
}

namespace detail {

mpz_class count_residues_modulo(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                std::span<const std::uint32_t> primes, const Progress& progress,
                                unsigned threads, LaneKernel kernel) {
    if (!residue_sweep_applies(p, x, r)) return 0;
    std::int64_t widest = 0;
    for (Corridor corridor(p.n, x, r, p.c, p.d);; corridor.step()) {
        widest = std::max(widest, corridor.span().size());
        if (corridor.row() == p.d) break;
    }
    const GroupSweep sweep{p, x, r, lane_row_kernel(kernel), widest};

    // The primes in lanes; the last group's spare lanes take any prime (their
    // residues are not read).
    const std::size_t groups = (primes.size() + lanes - 1) / lanes;
    std::vector<LaneCell> group_primes(groups);
    for (std::size_t i = 0; i < groups * lanes; ++i) {
        group_primes[i / lanes].lane[i % lanes] = i < primes.size() ? primes[i] : 2147483647u;
    }
    std::vector<LaneCell> residues(groups);

    const std::size_t workers = std::clamp<std::size_t>(threads, 1, groups);
    refuse_if_rows_cannot_fit(sweep.buffer_cells() * workers, sizeof(LaneCell));
    std::atomic<std::size_t> next_group{0};
    std::size_t done = 0;
    std::mutex done_mutex;  // so that the listener hears fractions in order
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        try {
            std::vector<LaneCell> buffer(sweep.buffer_cells());
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t g = next_group.fetch_add(1, std::memory_order_relaxed);
                if (g >= groups || progress.cancelled()) return;
                if (!sweep.run(group_primes[g], buffer, residues[g], progress)) return;
                const std::lock_guard<std::mutex> lock(done_mutex);
                progress.report(static_cast<double>(++done) / static_cast<double>(groups));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(workers - 1);
        for (std::size_t t = 1; t < workers; ++t) helpers.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
    if (progress.cancelled()) return 0;

    std::vector<std::uint32_t> flat(primes.size());
    for (std::size_t i = 0; i < primes.size(); ++i) flat[i] = residues[i / lanes].lane[i % lanes];
    return reconstruct_from_residues(primes, flat);
}

}  // namespace detail

}  // namespace brickpaths
