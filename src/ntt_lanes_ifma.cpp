// The AVX-512 IFMA kernels of ntt_lanes.hpp: one prime to each 64-bit lane
// of a 512-bit register, products by the 52-bit fused multiply-adds. This
// file alone is compiled for AVX-512F and IFMA; it is called only where the
// processor has both (ntt_kernel_runs).
#include "ntt_lanes_algorithms.hpp"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)
#include <immintrin.h>

namespace brickpaths::detail {
namespace {

// Supplies the lane operations from which NttAlgorithms builds its table. The 52-bit multiplies
// read only the low 52 bits of each factor, so factors must stay below 2^52.
struct IfmaLanes {
    using Lanes = __m512i;
    struct DotSum {
        __extension__ unsigned __int128 v[ntt_lanes];
    };

    // The aligned load and store need c.lane on a 64-byte boundary.
    static Lanes load(const NttCell& c) { return _mm512_load_si512(c.lane); }
    static void store(NttCell& c, Lanes a) { _mm512_store_si512(c.lane, a); }
    static Lanes zero() { return _mm512_setzero_si512(); }
    static Lanes raw_add(Lanes a, Lanes b) { return _mm512_add_epi64(a, b); }
    static Lanes raw_sub(Lanes a, Lanes b) { return _mm512_sub_epi64(a, b); }
    static Lanes min(Lanes a, Lanes b) { return _mm512_min_epu64(a, b); }
    static Lanes add(Lanes a, Lanes b, Lanes p) {
        const Lanes sum = _mm512_add_epi64(a, b);
        // For a + b < 2p: a sum below p wraps to a huge value when p is subtracted, so the
        // unsigned minimum keeps the sum. With p = 17, 9 + 12 gives min(21, 4) = 4.
        return _mm512_min_epu64(sum, _mm512_sub_epi64(sum, p));
    }
    static Lanes sub(Lanes a, Lanes b, Lanes p) {
        const Lanes difference = _mm512_sub_epi64(a, b);
        // When a < b the difference wraps, and adding p wraps it back: with p = 17, 3 - 5 becomes
        // 15.
        return _mm512_min_epu64(difference, _mm512_add_epi64(difference, p));
    }
    static Lanes low52(Lanes a) { return _mm512_and_si512(a, _mm512_set1_epi64((1ll << 52) - 1)); }
    static Lanes shoup(Lanes a, Lanes w, Lanes wq, Lanes p) {
        const Lanes q = _mm512_madd52hi_epu64(zero(), a, wq);
        const Lanes aw = _mm512_madd52lo_epu64(zero(), a, w);
        const Lanes qp = _mm512_madd52lo_epu64(zero(), q, p);
        // Both products hold only their low 52 bits, so their difference may wrap; masking
        // recovers the true remainder, which lies in [0, 2p), provided 2p <= 2^52.
        const Lanes r = low52(_mm512_sub_epi64(aw, qp));
        return _mm512_min_epu64(r, _mm512_sub_epi64(r, p));
    }
    static Lanes shoup_lazy(Lanes a, Lanes w, Lanes wq, Lanes p) {
        const Lanes q = _mm512_madd52hi_epu64(zero(), a, wq);
        const Lanes aw = _mm512_madd52lo_epu64(zero(), a, w);
        const Lanes qp = _mm512_madd52lo_epu64(zero(), q, p);
        return low52(_mm512_sub_epi64(aw, qp));
    }
    static Lanes montgomery(Lanes a, Lanes b, Lanes p, Lanes pinv) {
        const Lanes low = _mm512_madd52lo_epu64(zero(), a, b);
        const Lanes high = _mm512_madd52hi_epu64(zero(), a, b);
        const Lanes m = _mm512_madd52lo_epu64(zero(), low, pinv);
        Lanes r = _mm512_madd52hi_epu64(high, m, p);
        // The low half of m p is never computed. It cancels low modulo 2^52, so the lost carry is
        // one just where low is nonzero.
        const __mmask8 carry = _mm512_test_epi64_mask(low, low);
        r = _mm512_mask_add_epi64(r, carry, r, _mm512_set1_epi64(1));
        return _mm512_min_epu64(r, _mm512_sub_epi64(r, p));
    }
    static DotSum dot_start() { return DotSum{}; }
    // Each call adds less than 2^52 to a lane of low and high, so starting from zero at most 4096
    // calls fit before dot_fold must run.
    static void dot_add(Lanes& low, Lanes& high, Lanes a, Lanes b) {
        low = _mm512_madd52lo_epu64(low, a, b);
        high = _mm512_madd52hi_epu64(high, a, b);
    }
    static void dot_fold(DotSum& sum, Lanes low, Lanes high) {
        alignas(64) std::uint64_t l[ntt_lanes];
        alignas(64) std::uint64_t h[ntt_lanes];
        _mm512_store_si512(l, low);
        _mm512_store_si512(h, high);
        // Widening before the shift keeps the top bits of h[i].
        for (std::size_t i = 0; i < ntt_lanes; ++i)
            sum.v[i] += (static_cast<unsigned __int128>(h[i]) << 52) + l[i];
    }
    static NttCell dot_finish(const DotSum& sum, const NttCell& p) {
        NttCell out;
        // One 128-bit remainder a lane, giving the plain residue with no factor 2^-52.
        for (std::size_t l = 0; l < ntt_lanes; ++l)
            out.lane[l] = static_cast<std::uint64_t>(sum.v[l] % p.lane[l]);
        return out;
    }
};

}  // namespace

const NttKernelTable* ifma_ntt_kernel() { return &NttAlgorithms<IfmaLanes>::table; }

}  // namespace brickpaths::detail

#else

namespace brickpaths::detail {

// Built without these instruction sets, there is no table, so callers must allow for null.
const NttKernelTable* ifma_ntt_kernel() { return nullptr; }

}  // namespace brickpaths::detail

#endif
