/*
 * Plans the powers a column transfer needs, estimates their cost, and picks the kernel table that
 * does the work. column_powers turns one transfer into a plan that holds for every point, and
 * column_transfer_products prices that same plan, so a change to how powers are chosen must keep
 * the two in step. Kernel choice tests what was built and what the processor supports, caches the
 * best answer, and leaves ntt_kernel to hand out the table.
 */
#include "methods/tall_recurrence/ntt_lanes.hpp"

#include <algorithm>
#include <bit>
#include <iterator>

namespace brickpaths::detail {

// In ntt_lanes_portable.cpp, ntt_lanes_avx2.cpp and ntt_lanes_ifma.cpp (null
// where the compiler cannot build the AVX2 or IFMA kernels).
const NttKernelTable& portable_ntt_kernel();
const NttKernelTable* avx2_ntt_kernel();
const NttKernelTable* ifma_ntt_kernel();

ColumnPowers column_powers(const ColumnTransfer& t) {
    ColumnPowers plan{};
    plan.m = t.target_row_odd ? t.target_column : t.target_column + 1;
    const std::uint64_t m = plan.m;
    const bool some_below_m = t.first < m;
    const std::uint64_t top_below_m = t.last < m ? t.last : m - 1;
    const std::uint64_t lowered = t.target_column + (t.source_row_odd && !t.target_row_odd ? 1 : 0);
    // The exponent of z is kept in [0, order) because z^order = 1: with order 8, last 3 and
    // lowered 5 it is 6, standing for z^-2. The outer remainder turns a full order into 0.
    const std::uint64_t shift = t.last >= lowered
                                    ? (t.last - lowered) % t.order
                                    : (t.order - (lowered - t.last) % t.order) % t.order;
    plan.exponents[0] = t.n;
    plan.exponents[1] = m - 1;
    plan.exponents[2] = t.n - t.last;
    plan.exponents[3] = some_below_m ? m - 1 - top_below_m : 0;
    plan.z_exponents[0] = shift;
    plan.z_exponents[1] = t.first < t.last ? t.order - 1 : 0;
    for (std::size_t i = 0; i < 4; ++i) plan.order[i] = i;
    std::sort(std::begin(plan.order), std::end(plan.order),
              [&](std::size_t a, std::size_t b) { return plan.exponents[a] < plan.exponents[b]; });
    // An exponent a few above a smaller one (a corner's n and n - 1, say)
    // is that one's remainder times x a few times, 3 products each, rather
    // than 15 for each of its set bits.
    for (std::size_t i = 0; i < 4; ++i) {
        // Sorted order keeps the difference from wrapping and means the base power is complete
        // before point_powers steps from it. With exponents 99 and 100, the second takes one step
        // and adds no bits to widest.
        const std::size_t e = plan.order[i];
        plan.from[e] = ColumnPowers::by_squarings;
        if (i > 0 && plan.exponents[e] - plan.exponents[plan.order[i - 1]] <= 16) {
            plan.from[e] = plan.order[i - 1];
            plan.steps[e] = plan.exponents[e] - plan.exponents[plan.order[i - 1]];
        } else {
            plan.widest |= plan.exponents[e];
        }
    }
    for (const std::uint64_t e : plan.z_exponents) plan.widest |= e;
    return plan;
}

double column_transfer_products(const ColumnTransfer& t) {
    const ColumnPowers plan = column_powers(t);
    double products = 60 + 17 * static_cast<double>(t.last - t.first);
    // A widest of 99 has 7 bits, hence 6 squarings; the guard keeps a widest of 0 from subtracting
    // a squaring.
    if (plan.widest > 1) products += 12.0 * static_cast<double>(std::bit_width(plan.widest) - 1);
    for (std::size_t e = 0; e < 4; ++e) {
        // The first set bit only copies a power, so 99, with four set bits, costs three products;
        // max covers an exponent of 0.
        products += plan.from[e] == ColumnPowers::by_squarings
                        ? 15 * std::max(0, std::popcount(plan.exponents[e]) - 1)
                        : 3 * static_cast<double>(plan.steps[e]);
    }
    for (const std::uint64_t e : plan.z_exponents) products += std::popcount(e);
    return products;
}

NttCell reduce_lane_sums(const NttWide (&sums)[ntt_lanes], const std::uint64_t (&p)[ntt_lanes]) {
    NttCell out;
    for (std::size_t l = 0; l < ntt_lanes; ++l)
        out.lane[l] = static_cast<std::uint64_t>(sums[l] % p[l]);
    return out;
}

bool ntt_kernel_runs(NttKernel kernel) {
    switch (kernel) {
    case NttKernel::portable: return true;
    case NttKernel::avx2:
#if defined(__x86_64__)
        return avx2_ntt_kernel() != nullptr && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("fma");
#else
        return false;
#endif
    case NttKernel::ifma:
#if defined(__x86_64__)
        return ifma_ntt_kernel() != nullptr && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512ifma");
#else
        return false;
#endif
    }
    return false;
}

NttKernel best_ntt_kernel() {
    static const NttKernel best = ntt_kernel_runs(NttKernel::ifma)   ? NttKernel::ifma
                                  : ntt_kernel_runs(NttKernel::avx2) ? NttKernel::avx2
                                                                     : NttKernel::portable;
    return best;
}

const NttKernelTable& ntt_kernel(NttKernel kernel) {
    // Only a null table falls back, and straight to the portable one; processor support is not
    // tested here, so callers check ntt_kernel_runs first.
    if (kernel == NttKernel::ifma && ifma_ntt_kernel() != nullptr) return *ifma_ntt_kernel();
    if (kernel == NttKernel::avx2 && avx2_ntt_kernel() != nullptr) return *avx2_ntt_kernel();
    return portable_ntt_kernel();
}

}  // namespace brickpaths::detail
