// The plain kernels of ntt_lanes.hpp: each lane in turn, in 64- and 128-bit
// integer arithmetic, the same residues as any other kernel.
#include "ntt_lanes_algorithms.hpp"

namespace brickpaths::detail {
namespace {

__extension__ typedef unsigned __int128 wide_t;

struct PortableLanes {
    struct Lanes {
        std::uint64_t v[ntt_lanes];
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
    static Lanes min(const Lanes& a, const Lanes& b) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) out.v[l] = a.v[l] < b.v[l] ? a.v[l] : b.v[l];
        return out;
    }
    // a w mod p below 2p, for a < 2^52: Shoup's product without its last
    // correction.
    static Lanes shoup_lazy(const Lanes& a, const Lanes& w, const Lanes& wq, const Lanes& p) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const auto q =
                static_cast<std::uint64_t>((static_cast<wide_t>(a.v[l]) * wq.v[l]) >> 52);
            out.v[l] = (a.v[l] * w.v[l] - q * p.v[l]) & ((std::uint64_t{1} << 52) - 1);
        }
        return out;
    }
    static Lanes add(const Lanes& a, const Lanes& b, const Lanes& p) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t sum = a.v[l] + b.v[l];
            out.v[l] = sum >= p.v[l] ? sum - p.v[l] : sum;
        }
        return out;
    }
    static Lanes sub(const Lanes& a, const Lanes& b, const Lanes& p) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            out.v[l] = a.v[l] >= b.v[l] ? a.v[l] - b.v[l] : a.v[l] + p.v[l] - b.v[l];
        }
        return out;
    }
    // a w mod p by Shoup: q = floor(a wq / 2^52) makes a w - q p lie in
    // [0, 2p), exact in 64-bit words.
    static Lanes shoup(const Lanes& a, const Lanes& w, const Lanes& wq, const Lanes& p) {
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const auto q =
                static_cast<std::uint64_t>((static_cast<wide_t>(a.v[l]) * wq.v[l]) >> 52);
            const std::uint64_t r = a.v[l] * w.v[l] - q * p.v[l];
            out.v[l] = r >= p.v[l] ? r - p.v[l] : r;
        }
        return out;
    }
    // a b 2^-52 mod p by Montgomery: the low 52 bits of t = a b cancel
    // against m p, carrying one exactly when they are not zero.
    static Lanes montgomery(const Lanes& a, const Lanes& b, const Lanes& p, const Lanes& pinv) {
        constexpr std::uint64_t mask = (std::uint64_t{1} << 52) - 1;
        Lanes out;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const wide_t t = static_cast<wide_t>(a.v[l]) * b.v[l];
            const std::uint64_t low = static_cast<std::uint64_t>(t) & mask;
            const auto high = static_cast<std::uint64_t>(t >> 52);
            const std::uint64_t m = (low * pinv.v[l]) & mask;
            const auto mp = static_cast<std::uint64_t>((static_cast<wide_t>(m) * p.v[l]) >> 52);
            const std::uint64_t r = high + mp + (low != 0 ? 1 : 0);
            out.v[l] = r >= p.v[l] ? r - p.v[l] : r;
        }
        return out;
    }
    static DotSum dot_start() { return DotSum{}; }
    static void dot_add(Lanes& low, Lanes& high, const Lanes& a, const Lanes& b) {
        constexpr std::uint64_t mask = (std::uint64_t{1} << 52) - 1;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const wide_t t = static_cast<wide_t>(a.v[l]) * b.v[l];
            low.v[l] += static_cast<std::uint64_t>(t) & mask;
            high.v[l] += static_cast<std::uint64_t>(t >> 52);
        }
    }
    static void dot_fold(DotSum& sum, const Lanes& low, const Lanes& high) {
        for (std::size_t l = 0; l < ntt_lanes; ++l)
            sum.v[l] += (static_cast<wide_t>(high.v[l]) << 52) + low.v[l];
    }
    static NttCell dot_finish(const DotSum& sum, const NttCell& p) {
        NttCell out;
        for (std::size_t l = 0; l < ntt_lanes; ++l)
            out.lane[l] = static_cast<std::uint64_t>(sum.v[l] % p.lane[l]);
        return out;
    }
};

}  // namespace

const NttKernelTable& portable_ntt_kernel() { return NttAlgorithms<PortableLanes>::table; }

}  // namespace brickpaths::detail
