/*
 * Advances a row of residues modulo 16 primes in place, by one recurrence written three times:
 * plain C++, AVX2 and AVX-512. Data moves left to right through the cell buffer, and the two
 * carried cells, before and left, go in and out by reference so that a later call can resume the
 * row. Callers pick a kernel with best_lane_kernel, or test one with lane_kernel_runs, before
 * lane_row_kernel turns it into a function pointer.
 */
#include "methods/residue_sweep/residue_lanes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brickpaths::detail {

namespace {

// a + b reduced to [0, p) for a, b < p < 2^31: the unsigned minimum of the
// sum and the sum less p, which wraps above the sum whenever the sum < p.
inline std::uint32_t add_mod(std::uint32_t a, std::uint32_t b, std::uint32_t p) {
    // Both residues are below 2^31, so the sum fits in 32 bits. With p = 7, 5 + 6 gives 11 and 4,
    // so 4 is kept; 2 + 3 gives 5 and a wrapped 2^32 - 2, so 5 is kept.
    const std::uint32_t sum = a + b;
    const std::uint32_t less = sum - p;
    return less < sum ? less : sum;
}

void row_portable(LaneCell* cells, std::size_t count, const LaneCell& primes, LaneCell& before_io,
                  LaneCell& left_io) {
    LaneCell before = before_io;
    LaneCell left = left_io;
    for (std::size_t i = 0; i < count; ++i) {
        // Copied before the store below overwrites it, since the next cell needs this old value as
        // its before.
        const LaneCell above = cells[i];
        for (std::size_t l = 0; l < lanes; ++l) {
            // Reduced after each addition, because three residues near 2^31 would overflow 32
            // bits. For p = 7, before 3, above 5 and left 6: the pair is 1, and the new cell is 0.
            const std::uint32_t pair = add_mod(before.lane[l], above.lane[l], primes.lane[l]);
            left.lane[l] = add_mod(pair, left.lane[l], primes.lane[l]);
        }
        cells[i] = left;
        before = above;
    }
    before_io = before;
    left_io = left;
}

#if defined(__x86_64__)

// The target attribute enables AVX2 for this function alone, so the rest of the file still runs on
// processors without it.
__attribute__((target("avx2"))) inline __m256i add_mod_avx2(__m256i a, __m256i b, __m256i p) {
    const __m256i sum = _mm256_add_epi32(a, b);
    // The minimum must be unsigned: a sum of 2^31 or more would count as negative in a signed
    // comparison.
    return _mm256_min_epu32(sum, _mm256_sub_epi32(sum, p));
}

// Each cell spans two 32-byte vectors, lanes 0 to 7 and 8 to 15, which never mix. The aligned
// loads and stores rely on LaneCell's 64-byte alignment.
__attribute__((target("avx2"))) void row_avx2(LaneCell* cells, std::size_t count,
                                              const LaneCell& primes, LaneCell& before_io,
                                              LaneCell& left_io) {
    auto* v = reinterpret_cast<__m256i*>(cells);
    auto* before_v = reinterpret_cast<__m256i*>(before_io.lane);
    auto* left_v = reinterpret_cast<__m256i*>(left_io.lane);
    const __m256i p0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(primes.lane));
    const __m256i p1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(primes.lane + 8));
    __m256i before0 = _mm256_load_si256(before_v);
    __m256i before1 = _mm256_load_si256(before_v + 1);
    __m256i left0 = _mm256_load_si256(left_v);
    __m256i left1 = _mm256_load_si256(left_v + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const __m256i above0 = _mm256_load_si256(v + 2 * i);
        const __m256i above1 = _mm256_load_si256(v + 2 * i + 1);
        left0 = add_mod_avx2(add_mod_avx2(before0, above0, p0), left0, p0);
        left1 = add_mod_avx2(add_mod_avx2(before1, above1, p1), left1, p1);
        _mm256_store_si256(v + 2 * i, left0);
        _mm256_store_si256(v + 2 * i + 1, left1);
        before0 = above0;
        before1 = above1;
    }
    // Written back even when count is 0, which leaves both carried cells as they came.
    _mm256_store_si256(before_v, before0);
    _mm256_store_si256(before_v + 1, before1);
    _mm256_store_si256(left_v, left0);
    _mm256_store_si256(left_v + 1, left1);
}

__attribute__((target("avx512f"))) inline __m512i add_mod_avx512(__m512i a, __m512i b, __m512i p) {
    const __m512i sum = _mm512_add_epi32(a, b);
    return _mm512_min_epu32(sum, _mm512_sub_epi32(sum, p));
}

// One 64-byte vector holds a whole cell, so index i counts cells here, not half cells.
__attribute__((target("avx512f"))) void row_avx512(LaneCell* cells, std::size_t count,
                                                   const LaneCell& primes, LaneCell& before_io,
                                                   LaneCell& left_io) {
    auto* v = reinterpret_cast<__m512i*>(cells);
    const __m512i p = _mm512_load_si512(primes.lane);
    __m512i before = _mm512_load_si512(before_io.lane);
    __m512i left = _mm512_load_si512(left_io.lane);
    for (std::size_t i = 0; i < count; ++i) {
        const __m512i above = _mm512_load_si512(v + i);
        left = add_mod_avx512(add_mod_avx512(before, above, p), left, p);
        _mm512_store_si512(v + i, left);
        before = above;
    }
    _mm512_store_si512(before_io.lane, before);
    _mm512_store_si512(left_io.lane, left);
}

#endif

}  // namespace

bool lane_kernel_runs(LaneKernel kernel) {
    switch (kernel) {
    case LaneKernel::portable: return true;
#if defined(__x86_64__)
    case LaneKernel::avx2: return __builtin_cpu_supports("avx2");
    case LaneKernel::avx512: return __builtin_cpu_supports("avx512f");
#else
    case LaneKernel::avx2:
    case LaneKernel::avx512: return false;
#endif
    }
    return false;
}

LaneKernel best_lane_kernel() {
    // Initialised once, on the first call; the widest kernel is tried first because a processor
    // with AVX-512F generally runs AVX2 too.
    static const LaneKernel best = lane_kernel_runs(LaneKernel::avx512) ? LaneKernel::avx512
                                   : lane_kernel_runs(LaneKernel::avx2) ? LaneKernel::avx2
                                                                        : LaneKernel::portable;
    return best;
}

// Does not check the processor: calling a vector kernel it lacks would fault on an illegal
// instruction. Off x86-64 every choice yields the portable row.
LaneRowKernel lane_row_kernel(LaneKernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
    case LaneKernel::avx2: return row_avx2;
    case LaneKernel::avx512: return row_avx512;
#else
    case LaneKernel::avx2:
    case LaneKernel::avx512:
#endif
    case LaneKernel::portable: break;
    }
    return row_portable;
}

}  // namespace brickpaths::detail
