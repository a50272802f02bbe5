// d = a + b + c over n limbs, in one pass: the kernel of the multi-limb sweep.
#pragma once

#include <gmp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brickpaths::detail {

// add3_n_adc takes limbs in blocks of this many; callers that pad their
// numbers to whole blocks skip its slower limb-by-limb tail.
inline constexpr long add3_block_limbs = 8;

// Portable form: each limb's carry-out (0, 1 or 2) found by comparison.
// Returns the carry out of the top limb.
inline mp_limb_t add3_n_portable(mp_limb_t* d, const mp_limb_t* a, const mp_limb_t* b,
                                 const mp_limb_t* c, mp_size_t n) {
    mp_limb_t carry = 0;
    for (mp_size_t i = 0; i < n; ++i) {
        const mp_limb_t ab = a[i] + b[i];
        const mp_limb_t abc = ab + c[i];
        const mp_limb_t sum = abc + carry;
        carry = static_cast<mp_limb_t>(ab < a[i]) + static_cast<mp_limb_t>(abc < ab) +
                static_cast<mp_limb_t>(sum < abc);
        d[i] = sum;
    }
    return carry;
}

#if defined(__x86_64__)
// With add-with-carry: two carry chains, a + b and then + c, taken eight
// limbs at a time so that each chain runs unbroken through a block and the
// flags are saved only between blocks. Clang compiles each chain to plain
// adc instructions, which beats two mpn_add_n calls (see bench/RESULTS.md);
// d must not overlap a, b or c.
inline mp_limb_t add3_n_adc(mp_limb_t* d, const mp_limb_t* a, const mp_limb_t* b,
                            const mp_limb_t* c, mp_size_t n) {
    unsigned char carry_ab = 0;
    unsigned char carry_c = 0;
    mp_size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long ab[8];
        for (int k = 0; k < 8; ++k) carry_ab = _addcarry_u64(carry_ab, a[i + k], b[i + k], &ab[k]);
        for (int k = 0; k < 8; ++k) {
            unsigned long long sum;
            carry_c = _addcarry_u64(carry_c, ab[k], c[i + k], &sum);
            d[i + k] = sum;
        }
    }
    for (; i < n; ++i) {
        unsigned long long ab;
        unsigned long long sum;
        carry_ab = _addcarry_u64(carry_ab, a[i], b[i], &ab);
        carry_c = _addcarry_u64(carry_c, ab, c[i], &sum);
        d[i] = sum;
    }
    return static_cast<mp_limb_t>(carry_ab) + carry_c;
}
#endif

// Whether the sweep adds a cell in one fused pass (add3_n) or in two
// mpn_add_n calls: fused only where it was measured faster, that is with
// clang on x86-64 (GCC 12 spills the carries of add3_n_adc to memory).
#if defined(__x86_64__) && defined(__clang__)
inline mp_limb_t add3_n(mp_limb_t* d, const mp_limb_t* a, const mp_limb_t* b, const mp_limb_t* c,
                        mp_size_t n) {
    return add3_n_adc(d, a, b, c, n);
}
#else
inline mp_limb_t add3_n(mp_limb_t* d, const mp_limb_t* a, const mp_limb_t* b, const mp_limb_t* c,
                        mp_size_t n) {
    const mp_limb_t carry = mpn_add_n(d, a, b, n);
    return carry + mpn_add_n(d, d, c, n);
}
#endif

}  // namespace brickpaths::detail
