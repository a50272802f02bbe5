// The lane kernels of the recurrence modulo NTT primes on this machine's
// fastest kernel, each per unit of the work its cost estimate counts
// (machine_speeds.hpp): a Montgomery product of the column transfer, a
// transform point times its log, a point of the tables, a cell of the first
// terms and of the rows at the ends. The counter "ns" is that figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "methods/tall_recurrence/ntt_lanes.hpp"
#include "methods/tall_recurrence/ntt_polynomials.hpp"
#include "methods/tall_recurrence/ntt_primes.hpp"

namespace {

using namespace brickpaths;
using detail::NttCell;
using detail::NttGroup;
using detail::NttPoly;

std::vector<std::uint64_t> primes() { return largest_ntt_primes(detail::ntt_lanes); }

NttPoly random_cells(std::size_t count, const std::vector<std::uint64_t>& p) {
    std::mt19937_64 random(7);
    NttPoly out(count);
    for (NttCell& cell : out)
        for (std::size_t l = 0; l < detail::ntt_lanes; ++l) cell.lane[l] = random() % p[l];
    return out;
}

void per_unit(benchmark::State& state, double units) {
    state.counters["ns"] = benchmark::Counter(
        units * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A point of the column transfer, in products as the estimate counts them
// (column_transfer_products): from the middle of an odd row to the middle of
// an odd row, and corner to corner (whose exponents lie close together).
void BM_ColumnTransferProduct(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const bool corner = state.range(1) != 0;
    const NttGroup group(primes(), detail::transform_size(2 * n), detail::best_ntt_kernel());
    detail::ColumnTransfer transfer{
        n, corner ? 1 : n / 2, corner ? 1 : n / 2, true, corner ? n - 1 : n / 2, !corner, 0};
    for (auto _ : state) {
        detail::TransferValues values = detail::column_transfer_values(group, transfer);
        benchmark::DoNotOptimize(values.numerator.data());
    }
    const std::size_t points = detail::transform_size(2 * n) / 2;
    transfer.order = points;
    per_unit(state, static_cast<double>(points) * detail::column_transfer_products(transfer));
}
BENCHMARK(BM_ColumnTransferProduct)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A forward transform of N points, per point times log2 N.
void BM_TransformPoint(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint64_t> p = primes();
    const NttGroup group(p, size, detail::best_ntt_kernel());
    NttPoly a = random_cells(size, p);
    for (auto _ : state) {
        group.kernel().forward(a.data(), size, group.roots(), group.primes());
        benchmark::DoNotOptimize(a.data());
    }
    per_unit(state, static_cast<double>(size) * std::log2(static_cast<double>(size)));
}
BENCHMARK(BM_TransformPoint)
    ->Arg(1 << 12)
    ->Arg(1 << 15)
    ->Arg(1 << 18)
    ->Unit(benchmark::kMillisecond);

// The tables of a group of 8 primes, per point, made again in the memory
// of the group before as each thread's groups are.
void BM_TablePoint(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint64_t> p = primes();
    NttGroup group(p, size, detail::best_ntt_kernel());
    for (auto _ : state) {
        group.set_primes(p);
        benchmark::DoNotOptimize(group.roots());
    }
    per_unit(state, static_cast<double>(size));
}
BENCHMARK(BM_TablePoint)->Arg(1 << 12)->Arg(1 << 15)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

// A cell step of the first terms (both rows of T and the dot product).
void BM_FirstTermCell(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint64_t> p = primes();
    const NttGroup group(p, 2, detail::best_ntt_kernel());
    NttPoly odd = random_cells(n, p);
    const NttPoly leaving = random_cells(n, p);
    NttPoly terms(16);
    for (auto _ : state) {
        group.kernel().transfer_terms(odd.data(), leaving.data(), n, terms.size(), terms.data(),
                                      group.primes());
        benchmark::DoNotOptimize(terms.data());
    }
    per_unit(state, static_cast<double>(n * terms.size()));
}
BENCHMARK(BM_FirstTermCell)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A cell of a row swept in lanes (the rows at the ends).
void BM_EndRowCell(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint64_t> p = primes();
    const NttGroup group(p, 2, detail::best_ntt_kernel());
    const NttPoly above = random_cells(n + 2, p);
    NttPoly below(n);
    for (auto _ : state) {
        group.kernel().running_row(below.data(), above.data(), n, group.primes());
        benchmark::DoNotOptimize(below.data());
    }
    per_unit(state, static_cast<double>(n));
}
BENCHMARK(BM_EndRowCell)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
