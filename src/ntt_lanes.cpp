/*
 * Chooses which build of the NTT kernels to use at run time, from what was compiled in and what
 * the processor reports.
 */
#include "ntt_lanes.hpp"

namespace brickpaths::detail {

// In ntt_lanes_portable.cpp, ntt_lanes_avx2.cpp and ntt_lanes_ifma.cpp (null
// where the compiler cannot build the AVX2 or IFMA kernels).
const NttKernelTable& portable_ntt_kernel();
const NttKernelTable* avx2_ntt_kernel();
const NttKernelTable* ifma_ntt_kernel();

bool ntt_kernel_runs(NttKernel kernel) {
    switch (kernel) {
    case NttKernel::portable: return true;
    case NttKernel::avx2:
#if defined(__x86_64__)
        // The table must exist and the processor must have both features; either alone is not
        // enough.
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
    // Reached only by a value outside the enumerators.
    return false;
}

NttKernel best_ntt_kernel() {
    // Probed once, on the first call, trying ifma before avx2.
    static const NttKernel best = ntt_kernel_runs(NttKernel::ifma)   ? NttKernel::ifma
                                  : ntt_kernel_runs(NttKernel::avx2) ? NttKernel::avx2
                                                                     : NttKernel::portable;
    return best;
}

// Checks only that the table was built, not the processor, so ask ntt_kernel_runs first; an
// unbuilt kernel falls back to portable.
const NttKernelTable& ntt_kernel(NttKernel kernel) {
    if (kernel == NttKernel::ifma && ifma_ntt_kernel() != nullptr) return *ifma_ntt_kernel();
    if (kernel == NttKernel::avx2 && avx2_ntt_kernel() != nullptr) return *avx2_ntt_kernel();
    return portable_ntt_kernel();
}

}  // namespace brickpaths::detail
