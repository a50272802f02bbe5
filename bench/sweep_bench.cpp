// The multi-limb sweep's speed as a ratio to a bare mpn_add_n loop over the
// same number of limbs, measured in the same process. A cell costs two limb
// additions, so 2 is the mark for two mpn_add_n calls per cell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "board/board.hpp"
#include "methods/sweep/add3.hpp"
#include "methods/sweep/sweep.hpp"

namespace {

using brickpaths::BoardParameters;

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
using brickpaths::Corridor;

// Seconds for mpn_add_n over `limbs` limbs in calls of `width` limbs, on
// buffers that stay in the L1 cache: the machine's speed for this work.
// Past 10^9 limbs a tenth of them is timed and the time scaled up.
double bare_add_seconds(std::uint64_t limbs, mp_size_t width) {
    if (limbs > 1'000'000'000) return 10 * bare_add_seconds(limbs / 10, width);
    std::vector<mp_limb_t> a(static_cast<std::size_t>(width), 0x1234567);
    std::vector<mp_limb_t> b(a.size(), 0x89abcdef);
    std::vector<mp_limb_t> sum(a.size());
    const auto start = seconds_now();
    for (std::uint64_t done = 0; done < limbs; done += static_cast<std::uint64_t>(width)) {
        mpn_add_n(sum.data(), a.data(), b.data(), width);
        a[0] ^= sum[1];
    }
    benchmark::DoNotOptimize(sum.data());
    return seconds_now() - start;
}

std::int64_t corridor_cells(const BoardParameters& p) {
    Corridor corridor(p.n, p.a, p.b, p.c, p.d);
    std::int64_t cells = corridor.span().size();
    while (corridor.row() < p.d) {
        corridor.step();
        cells += corridor.span().size();
    }
    return cells;
}

// From the top-left corner to the last cell of the last row (an even row, of
// n - 1 cells).
BoardParameters corner_to_corner(std::int32_t n, std::int32_t rows) {
    return {n, 0, 1, 1, n - 1, rows};
}

// f on a board, with the ratio of its time per cell-limb to the bare loop's
// time per limb at the sweep's mean width. The machine's speed wanders by a
// fifth from run to run, so each side counts its fastest run.
void BM_SweepPerCellLimb(benchmark::State& state) {
    const BoardParameters p = corner_to_corner(static_cast<std::int32_t>(state.range(0)),
                                               static_cast<std::int32_t>(state.range(1)));
    std::uint64_t cell_limbs = 0;
    double fastest_sweep = 1e300;
    double fastest_bare = 1e300;
    std::size_t digits = 0;
    for (auto _ : state) {
        brickpaths::BandShape shape;
        cell_limbs = 0;
        shape.cell_limbs = &cell_limbs;
        const double start = seconds_now();
        const mpz_class count = brickpaths::count_sweep(p, p.a, p.b, {}, shape);
        const double seconds = seconds_now() - start;
        digits = mpz_sizeinbase(count.get_mpz_t(), 10);
        const auto mean_width = static_cast<mp_size_t>(
            std::max<std::uint64_t>(1, cell_limbs / static_cast<std::uint64_t>(corridor_cells(p))));
        for (int run = 0; run < 3; ++run) {
            fastest_bare = std::min(fastest_bare, bare_add_seconds(cell_limbs, mean_width));
        }
        fastest_sweep = std::min(fastest_sweep, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["digits"] = static_cast<double>(digits);
    state.counters["cell_limbs"] = static_cast<double>(cell_limbs);
    state.counters["ns_per_cell_limb"] = fastest_sweep * 1e9 / static_cast<double>(cell_limbs);
    state.counters["x_bare_add_n"] = fastest_sweep / fastest_bare;
}
// In cache: rows of 100 cells (about 0.2 MiB at the end). Out of cache: rows
// of 10^4 cells (about 30 MiB at the end), far past the L2 and L3 caches.
BENCHMARK(BM_SweepPerCellLimb)
    ->Name("sweep/in_cache")
    ->Args({100, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_SweepPerCellLimb)
    ->Name("sweep/wide")
    ->Args({10000, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK(BM_SweepPerCellLimb)
    ->Name("sweep/smallest")
    ->Args({100, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The two ways to add a cell, on rows laid out as the sweep lays them out:
// the fused add3_n_adc against two mpn_add_n calls, each as a ratio to the
// bare loop at the same width.
template <bool fused>
void BM_CellAdd(benchmark::State& state) {
    const auto width = static_cast<mp_size_t>(state.range(0));
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    const std::size_t cells = std::max<std::size_t>(8, (std::size_t{256} << 10) / (stride * 8));
    std::mt19937_64 random(1);
    std::vector<mp_limb_t> above(cells * stride);
    std::vector<mp_limb_t> row(cells * stride, 0);
    for (auto& limb : above) limb = random() >> 2;
    double fastest = 1e300;
    for (auto _ : state) {
        const double start = seconds_now();
        for (std::size_t y = 1; y < cells; ++y) {
            mp_limb_t* target = &row[y * stride];
            const mp_limb_t* a = &above[y * stride];
            const mp_limb_t* b = &above[(y - 1) * stride];
            const mp_limb_t* left = &row[(y - 1) * stride];
            if constexpr (fused) {
#if defined(__x86_64__)
                brickpaths::detail::add3_n_adc(target, a, b, left, width);
#else
                brickpaths::detail::add3_n_portable(target, a, b, left, width);
#endif
            } else {
                mpn_add_n(target, a, b, width);
                mpn_add_n(target, target, left, width);
            }
            target[width - 1] >>= 2;  // keep the values from growing without bound
        }
        fastest = std::min(fastest, seconds_now() - start);
        benchmark::DoNotOptimize(row.data());
    }
    const std::uint64_t limbs = (cells - 1) * static_cast<std::uint64_t>(width);
    double fastest_bare = 1e300;
    for (int run = 0; run < 20; ++run) {
        fastest_bare = std::min(fastest_bare, bare_add_seconds(limbs, width));
    }
    state.counters["x_bare_add_n"] = fastest / fastest_bare;
}
BENCHMARK(BM_CellAdd<true>)->Name("cell_add/fused")->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_CellAdd<false>)->Name("cell_add/two_mpn_add_n")->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
