// The plain kernels of ntt_lanes.hpp: each lane in turn, in 64- and 128-bit
// integer arithmetic, the same residues as any other kernel.
#include "methods/tall_recurrence/ntt_lanes_algorithms.hpp"

namespace brickpaths::detail {
namespace {

// Does the lane arithmetic for NttAlgorithms in ordinary integers, with 128-bit products where 64
// bits would overflow. A Modulus and the Constants are loaded first, then residues are loaded,
// combined and stored. Reduced results lie in [0, p), while shoup_lazy stops below 2p and the raw
// operations do not reduce at all. Dot products gather split halves in dot_add, join them in
// dot_fold and are reduced once in dot_finish.
__extension__ typedef unsigned __int128 wide_t;

struct PortableLanes {
    struct Lanes {
        std::uint64_t v[ntt_lanes];
    };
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
        wide_t v[ntt_lanes];
    };

    static Lanes load(const NttCell& c) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) out.v[l] = c.lane[l];
        return out;
    }
    static void store(NttCell& c, const Lanes& a) {
        for (std::size_t l = 0; l < ntt_lanes; ++l) c.lane[l] = a.v[l];
    }
    static Lanes load_raw(const NttCell& c) { return load(c); }
    static void store_raw(NttCell& c, const Lanes& a) { store(c, a); }
    static Modulus modulus(const NttPrimes& primes) { return {load(primes.p), load(primes.pinv)}; }
    // Both Shoup products read wq, and set_primes fills the root tables' companions just for
    // kernels that ask for them.
    static constexpr bool uses_companions = true;
    static Constant constant(const NttConstant& c, const Modulus&) {
        return {load(c.value), load(c.companion)};
    }
    static Lanes zero() { return Lanes{}; }
    // Wrapping sums and differences, and the unsigned least, lane by lane.
    static Lanes raw_add(const Lanes& a, const Lanes& b) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) out.v[l] = a.v[l] + b.v[l];
        return out;
    }
    static Lanes raw_sub(const Lanes& a, const Lanes& b) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) out.v[l] = a.v[l] - b.v[l];
        return out;
    }
    // Paired with raw_sub this is a conditional subtraction: for x = 5 and 2p = 34, x - 2p wraps
    // to a huge word and 5 is kept.
    static Lanes min(const Lanes& a, const Lanes& b) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) out.v[l] = a.v[l] < b.v[l] ? a.v[l] : b.v[l];
        return out;
    }
    // a w mod p below 2p, for a < 2^52: Shoup's product without its last
    // correction.
    static Lanes shoup_lazy(const Lanes& a, const Constant& c, const Modulus& m) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const auto q =
                static_cast<std::uint64_t>((static_cast<wide_t>(a.v[l]) * c.wq.v[l]) >> 52);
            // Both products may wrap modulo 2^64, yet their difference is exact, and the mask
            // leaves it unchanged while 2p is at most 2^52.
            out.v[l] = (a.v[l] * c.w.v[l] - q * m.p.v[l]) & ((std::uint64_t{1} << 52) - 1);
        }
        return out;
    }
    static Lanes add(const Lanes& a, const Lanes& b, const Modulus& m) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t sum = a.v[l] + b.v[l];
            out.v[l] = sum >= m.p.v[l] ? sum - m.p.v[l] : sum;
        }
        return out;
    }
    static Lanes sub(const Lanes& a, const Lanes& b, const Modulus& m) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            // Adding p before taking b away keeps the result from wrapping: with p = 17, 3 - 5
            // becomes 3 + 17 - 5 = 15.
            out.v[l] = a.v[l] >= b.v[l] ? a.v[l] - b.v[l] : a.v[l] + m.p.v[l] - b.v[l];
        }
        return out;
    }
    // a w mod p by Shoup: q = floor(a wq / 2^52) makes a w - q p lie in
    // [0, 2p), exact in 64-bit words.
    static Lanes shoup(const Lanes& a, const Constant& c, const Modulus& m) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            // wq is rounded down, so q can fall one short: for p = 17, w = 5, a = 17 the true
            // quotient is 5 but q is 4, leaving r = 85 - 68 = 17, which the last step turns into
            // 0.
            const auto q =
                static_cast<std::uint64_t>((static_cast<wide_t>(a.v[l]) * c.wq.v[l]) >> 52);
            const std::uint64_t r = a.v[l] * c.w.v[l] - q * m.p.v[l];
            out.v[l] = r >= m.p.v[l] ? r - m.p.v[l] : r;
        }
        return out;
    }
    // a b 2^-52 mod p by Montgomery: the low 52 bits of t = a b cancel
    // against k p, carrying one exactly when they are not zero.
    static Lanes montgomery(const Lanes& a, const Lanes& b, const Modulus& m) {
        constexpr std::uint64_t mask = (std::uint64_t{1} << 52) - 1;
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const wide_t t = static_cast<wide_t>(a.v[l]) * b.v[l];
            const std::uint64_t low = static_cast<std::uint64_t>(t) & mask;
            const auto high = static_cast<std::uint64_t>(t >> 52);
            // pinv is -1 / p modulo 2^52, which makes low + k p a multiple of 2^52.
            const std::uint64_t k = (low * m.pinv.v[l]) & mask;
            const auto kp = static_cast<std::uint64_t>((static_cast<wide_t>(k) * m.p.v[l]) >> 52);
            // The low halves are dropped, so their carry is added by hand. For a, b < p the sum
            // stays below 2p, and one subtraction is enough.
            const std::uint64_t r = high + kp + (low != 0 ? 1 : 0);
            out.v[l] = r >= m.p.v[l] ? r - m.p.v[l] : r;
        }
        return out;
    }
    static DotSum dot_start() { return DotSum{}; }
    // The halves are summed apart and unreduced; 4096 products fit in 64 bits, after which low and
    // high must be folded and restarted from zero, or they would be counted twice.
    static void dot_add(Lanes& low, Lanes& high, const Lanes& a, const Lanes& b, const Modulus&) {
        constexpr std::uint64_t mask = (std::uint64_t{1} << 52) - 1;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const wide_t t = static_cast<wide_t>(a.v[l]) * b.v[l];
            low.v[l] += static_cast<std::uint64_t>(t) & mask;
            high.v[l] += static_cast<std::uint64_t>(t >> 52);
        }
    }
    // The shift needs 128 bits, since high alone may fill its word. With factors below 2^52 a
    // product is below 2^104, so sum holds 2^24 of them.
    static void dot_fold(DotSum& sum, const Lanes& low, const Lanes& high, const Modulus&) {
        for (std::size_t l = 0; l < ntt_lanes; ++l)
            sum.v[l] += (static_cast<wide_t>(high.v[l]) << 52) + low.v[l];
    }
    // The products were plain ones, so no factor 2^-52 enters the result; series_term relies on
    // this when it subtracts a dot product directly from a coefficient.
    static NttCell dot_finish(const DotSum& sum, const Modulus& m) {
        return reduce_lane_sums(sum.v, m.p.v);
    }
};

}  // namespace

// Returns a reference, not a pointer that may be null, as this kernel is built on every target.
const NttKernelTable& portable_ntt_kernel() { return NttAlgorithms<PortableLanes>::table; }

}  // namespace brickpaths::detail
