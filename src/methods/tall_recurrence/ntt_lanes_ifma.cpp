// The AVX-512 IFMA kernels of ntt_lanes.hpp: one prime to each 64-bit lane
// of a 512-bit register, products by the 52-bit fused multiply-adds. This
// file alone is compiled for AVX-512F and IFMA; it is called only where the
// processor has both (ntt_kernel_runs).
#include "methods/tall_recurrence/ntt_lanes_algorithms.hpp"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)
#include <immintrin.h>

namespace brickpaths::detail {
namespace {

// Gives NttAlgorithms its arithmetic on eight unsigned residues at a time. Residues come in
// through load, pass through the sums and products below, and go back through store, with a
// Modulus built beforehand and handed along. The 52-bit multiplies read just the low 52 bits of a
// factor, so factors have to stay below 2^52. A dot product runs dot_start, then dot_add for the
// pairs, dot_fold to empty the running halves into wide sums, and dot_finish.
struct IfmaLanes {
    using Lanes = __m512i;
    // R = 2^52 has to match the shift in montgomery: NttGroup derives r_squared and unscaling from
    // it.
    static constexpr unsigned montgomery_bits = 52;
    struct Modulus {
        Lanes p;
        Lanes pinv;
    };
    struct Constant {
        Lanes w;
        Lanes wq;
    };
    struct DotSum {
        __extension__ unsigned __int128 v[ntt_lanes];
    };

    static Lanes load(const NttCell& c) { return _mm512_load_si512(c.lane); }
    static void store(NttCell& c, Lanes a) { _mm512_store_si512(c.lane, a); }
    static Lanes load_raw(const NttCell& c) { return load(c); }
    static void store_raw(NttCell& c, Lanes a) { store(c, a); }
    static Modulus modulus(const NttPrimes& primes) { return {load(primes.p), load(primes.pinv)}; }
    static constexpr bool uses_companions = true;
    static Constant constant(const NttConstant& c, const Modulus&) {
        return {load(c.value), load(c.companion)};
    }
    static Lanes zero() { return _mm512_setzero_si512(); }
    static Lanes raw_add(Lanes a, Lanes b) { return _mm512_add_epi64(a, b); }
    static Lanes raw_sub(Lanes a, Lanes b) { return _mm512_sub_epi64(a, b); }
    static Lanes min(Lanes a, Lanes b) { return _mm512_min_epu64(a, b); }
    // For a, b < p. Where sum < p, sum - p wraps to a huge word and the unsigned least keeps sum:
    // with p = 17, 9 + 12 gives 4 and 3 + 5 stays 8.
    static Lanes add(Lanes a, Lanes b, const Modulus& m) {
        const Lanes sum = _mm512_add_epi64(a, b);
        return _mm512_min_epu64(sum, _mm512_sub_epi64(sum, m.p));
    }
    static Lanes sub(Lanes a, Lanes b, const Modulus& m) {
        const Lanes difference = _mm512_sub_epi64(a, b);
        return _mm512_min_epu64(difference, _mm512_add_epi64(difference, m.p));
    }
    static Lanes low52(Lanes a) { return _mm512_and_si512(a, _mm512_set1_epi64((1ll << 52) - 1)); }
    static Lanes shoup_lazy(Lanes a, const Constant& c, const Modulus& m) {
        const Lanes q = _mm512_madd52hi_epu64(zero(), a, c.wq);
        const Lanes aw = _mm512_madd52lo_epu64(zero(), a, c.w);
        const Lanes qp = _mm512_madd52lo_epu64(zero(), q, m.p);
        // The low half of a w can be smaller than that of q p; the mask drops the borrow and
        // leaves the true remainder, provided 2p is at most 2^52.
        return low52(_mm512_sub_epi64(aw, qp));
    }
    static Lanes shoup(Lanes a, const Constant& c, const Modulus& m) {
        const Lanes r = shoup_lazy(a, c, m);
        return _mm512_min_epu64(r, _mm512_sub_epi64(r, m.p));
    }
    static Lanes montgomery(Lanes a, Lanes b, const Modulus& m) {
        const Lanes low = _mm512_madd52lo_epu64(zero(), a, b);
        const Lanes high = _mm512_madd52hi_epu64(zero(), a, b);
        const Lanes t = _mm512_madd52lo_epu64(zero(), low, m.pinv);
        Lanes r = _mm512_madd52hi_epu64(high, t, m.p);
        // The low 52 bits of t p are -low, so the two low halves add up to exactly 2^52 unless low
        // is zero. With a = b = 2^26, low is 0 and high is 1, and r stays 1 without a carry.
        const __mmask8 carry = _mm512_test_epi64_mask(low, low);
        r = _mm512_mask_add_epi64(r, carry, r, _mm512_set1_epi64(1));
        return _mm512_min_epu64(r, _mm512_sub_epi64(r, m.p));
    }
    static DotSum dot_start() { return DotSum{}; }
    // Each half is below 2^52, so a 64-bit lane has room for 4096 products before dot_fold must
    // empty it.
    static void dot_add(Lanes& low, Lanes& high, Lanes a, Lanes b, const Modulus&) {
        low = _mm512_madd52lo_epu64(low, a, b);
        high = _mm512_madd52hi_epu64(high, a, b);
    }
    static void dot_fold(DotSum& sum, Lanes low, Lanes high, const Modulus&) {
        alignas(64) std::uint64_t l[ntt_lanes];
        alignas(64) std::uint64_t h[ntt_lanes];
        _mm512_store_si512(l, low);
        _mm512_store_si512(h, high);
        for (std::size_t i = 0; i < ntt_lanes; ++i)
            sum.v[i] += (__extension__ static_cast<unsigned __int128>(h[i]) << 52) + l[i];
    }
    static NttCell dot_finish(const DotSum& sum, const Modulus& m) {
        alignas(64) std::uint64_t p[ntt_lanes];
        _mm512_store_si512(p, m.p);
        return reduce_lane_sums(sum.v, p);
    }
};

}  // namespace

const NttKernelTable* ifma_ntt_kernel() { return &NttAlgorithms<IfmaLanes>::table; }

}  // namespace brickpaths::detail

#else

namespace brickpaths::detail {

// Null tells the caller that this build has no such kernel.
const NttKernelTable* ifma_ntt_kernel() { return nullptr; }

}  // namespace brickpaths::detail

#endif
