// The AVX2 kernels of ntt_lanes.hpp: each residue (below 2^52) held exactly
// as a double, four to a 256-bit register and two registers to the 8 lanes.
// A product of two residues is hi + lo exactly, hi = a b rounded and lo =
// fma(a, b, -hi); with a quotient q within one or two of a b / p, fma(-q,
// p, hi) + lo is the remainder before its last correction, exact because
// every value on the way is an integer below 2^53. The products are plain
// ones (R = 1). This file alone is compiled for AVX2 and FMA, without
// contraction; it is called only where the processor has both
// (ntt_kernel_runs).
#include "methods/tall_recurrence/ntt_lanes_algorithms.hpp"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace brickpaths::detail {
namespace {

struct Avx2Lanes {
    struct Lanes {
        __m256d v[2];
    };
    static constexpr unsigned montgomery_bits = 0;
    struct Modulus {
        Lanes p;
        Lanes inverse;  // 1 / p, rounded to nearest
    };
    struct Constant {
        Lanes w;
        Lanes ratio;  // w / p, within 2^-52
    };
    struct DotSum {
        Lanes v;
    };

    // 2^52: its bits with a number below 2^52 in the mantissa are those of
    // 2^52 plus that number.
    static __m256d magic() { return _mm256_set1_pd(4503599627370496.0); }
    static __m256d from_words(__m256i u) {
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(u, _mm256_castpd_si256(magic()))),
                             magic());
    }
    static __m256i to_words(__m256d d) {
        return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(d, magic())),
                                _mm256_castpd_si256(magic()));
    }
    static Lanes load(const NttCell& c) {
        const auto* words = reinterpret_cast<const __m256i*>(c.lane);
        return {{from_words(_mm256_load_si256(words)), from_words(_mm256_load_si256(words + 1))}};
    }
    static void store(NttCell& c, const Lanes& a) {
        auto* words = reinterpret_cast<__m256i*>(c.lane);
        _mm256_store_si256(words, to_words(a.v[0]));
        _mm256_store_si256(words + 1, to_words(a.v[1]));
    }
    // The doubles themselves, between a transform's passes.
    static Lanes load_raw(const NttCell& c) {
        return {{_mm256_load_pd(reinterpret_cast<const double*>(c.lane)),
                 _mm256_load_pd(reinterpret_cast<const double*>(c.lane + 4))}};
    }
    static void store_raw(NttCell& c, const Lanes& a) {
        _mm256_store_pd(reinterpret_cast<double*>(c.lane), a.v[0]);
        _mm256_store_pd(reinterpret_cast<double*>(c.lane + 4), a.v[1]);
    }
    static Modulus modulus(const NttPrimes& primes) {
        const Lanes p = load(primes.p);
        const __m256d one = _mm256_set1_pd(1.0);
        return {p, {{_mm256_div_pd(one, p.v[0]), _mm256_div_pd(one, p.v[1])}}};
    }
    // w / p within 2^-52 (1 / p and the product each rounded once), which
    // keeps Shoup's quotient below as close as the companion would: the
    // tables need no companions, and their memory is read half as much.
    static constexpr bool uses_companions = false;
    static Constant constant(const NttConstant& c, const Modulus& m) {
        const Lanes w = load(c.value);
        return {w,
                {{_mm256_mul_pd(w.v[0], m.inverse.v[0]), _mm256_mul_pd(w.v[1], m.inverse.v[1])}}};
    }
    static Lanes zero() { return {{_mm256_setzero_pd(), _mm256_setzero_pd()}}; }

    // x where x is not negative, else y (blendv takes the sign bit).
    static __m256d unless_negative(__m256d x, __m256d y) { return _mm256_blendv_pd(x, y, x); }

    static Lanes raw_add(const Lanes& a, const Lanes& b) {
        return {{_mm256_add_pd(a.v[0], b.v[0]), _mm256_add_pd(a.v[1], b.v[1])}};
    }
    static Lanes raw_sub(const Lanes& a, const Lanes& b) {
        return {{_mm256_sub_pd(a.v[0], b.v[0]), _mm256_sub_pd(a.v[1], b.v[1])}};
    }
    // The kernels take the least of x and x - k p, as unsigned words would:
    // a negative difference stands for one that wrapped around.
    static Lanes min(const Lanes& a, const Lanes& b) {
        Lanes out;
        for (int h = 0; h < 2; ++h)
            out.v[h] = _mm256_blendv_pd(_mm256_min_pd(a.v[h], b.v[h]), a.v[h], b.v[h]);
        return out;
    }
    static Lanes add(const Lanes& a, const Lanes& b, const Modulus& m) {
        Lanes out;
        for (int h = 0; h < 2; ++h) {
            const __m256d sum = _mm256_add_pd(a.v[h], b.v[h]);
            out.v[h] = unless_negative(_mm256_sub_pd(sum, m.p.v[h]), sum);
        }
        return out;
    }
    static Lanes sub(const Lanes& a, const Lanes& b, const Modulus& m) {
        Lanes out;
        for (int h = 0; h < 2; ++h) {
            const __m256d difference = _mm256_sub_pd(a.v[h], b.v[h]);
            out.v[h] =
                _mm256_blendv_pd(difference, _mm256_add_pd(difference, m.p.v[h]), difference);
        }
        return out;
    }
    // a w - q p for a quotient q, exactly.
    static __m256d remainder(__m256d a, __m256d w, __m256d q, __m256d p) {
        const __m256d hi = _mm256_mul_pd(a, w);
        const __m256d lo = _mm256_fmsub_pd(a, w, hi);
        return _mm256_add_pd(_mm256_fnmadd_pd(q, p, hi), lo);
    }
    // a w mod p below 2p, for a < 4p: q = floor(a (w / p within 2^-52))
    // lies within two below floor(a w / p) or one above, so the remainder
    // lies in [-p, 3p) before its corrections.
    static Lanes shoup_lazy(const Lanes& a, const Constant& c, const Modulus& m) {
        Lanes out;
        for (int h = 0; h < 2; ++h) {
            const __m256d p = m.p.v[h];
            const __m256d q = _mm256_floor_pd(_mm256_mul_pd(a.v[h], c.ratio.v[h]));
            __m256d r = remainder(a.v[h], c.w.v[h], q, p);
            r = _mm256_blendv_pd(r, _mm256_add_pd(r, p), r);
            const __m256d less = _mm256_sub_pd(r, p);
            out.v[h] = _mm256_blendv_pd(less, r, _mm256_sub_pd(less, p));
        }
        return out;
    }
    static Lanes shoup(const Lanes& a, const Constant& c, const Modulus& m) {
        Lanes out = shoup_lazy(a, c, m);
        for (int h = 0; h < 2; ++h)
            out.v[h] = unless_negative(_mm256_sub_pd(out.v[h], m.p.v[h]), out.v[h]);
        return out;
    }
    // a b mod p for a, b < p: q = a b / p rounded lies within one of the
    // true quotient (1 / p and the product each rounded once), so the
    // remainder lies in (-p, p).
    static Lanes montgomery(const Lanes& a, const Lanes& b, const Modulus& m) {
        Lanes out;
        for (int h = 0; h < 2; ++h) {
            const __m256d p = m.p.v[h];
            const __m256d hi = _mm256_mul_pd(a.v[h], b.v[h]);
            const __m256d lo = _mm256_fmsub_pd(a.v[h], b.v[h], hi);
            const __m256d q = _mm256_round_pd(_mm256_mul_pd(hi, m.inverse.v[h]),
                                              _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(q, p, hi), lo);
            out.v[h] = _mm256_blendv_pd(r, _mm256_add_pd(r, p), r);
        }
        return out;
    }
    // Each product reduced and added in.
    static DotSum dot_start() { return {zero()}; }
    static void dot_add(Lanes& low, Lanes&, const Lanes& a, const Lanes& b, const Modulus& m) {
        low = add(low, montgomery(a, b, m), m);
    }
    static void dot_fold(DotSum& sum, const Lanes& low, const Lanes&, const Modulus& m) {
        sum.v = add(sum.v, low, m);
    }
    static NttCell dot_finish(const DotSum& sum, const Modulus&) {
        NttCell out;
        store(out, sum.v);
        return out;
    }
};

}  // namespace

const NttKernelTable* avx2_ntt_kernel() { return &NttAlgorithms<Avx2Lanes>::table; }

}  // namespace brickpaths::detail

#else

namespace brickpaths::detail {

const NttKernelTable* avx2_ntt_kernel() { return nullptr; }

}  // namespace brickpaths::detail

#endif
