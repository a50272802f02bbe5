#include "methods/tall_recurrence/ntt_polynomials.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "methods/tall_recurrence/ntt_primes.hpp"

namespace brickpaths::detail {

namespace {

// The companion floor(w 2^52 / p) from a floating estimate, corrected by the
// exact remainder (the division of a 128-bit number costs far more).
std::uint64_t companion(std::uint64_t w, std::uint64_t p, double scale) {
    auto q = static_cast<std::uint64_t>(static_cast<double>(w) * scale);
    // r = w 2^52 - q p, exact in 64 bits since |r| stays below a few p.
    auto r = static_cast<std::int64_t>((w << 52) - q * p);
    while (r < 0) {
        --q;
        r += static_cast<std::int64_t>(p);
    }
    while (r >= static_cast<std::int64_t>(p)) {
        ++q;
        r -= static_cast<std::int64_t>(p);
    }
    return q;
}

// i's lowest `bits` bits in reverse order, bits <= 32.
std::size_t bit_reverse(std::size_t i, std::size_t bits) {
    auto x = static_cast<std::uint32_t>(i);
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
    x = (x >> 16) | (x << 16);
    return bits == 0 ? 0 : static_cast<std::size_t>(x >> (32 - bits));
}

}  // namespace

std::size_t transform_size(std::size_t least) {
    return std::bit_ceil(std::max<std::size_t>(least, 2));
}

namespace {

// max_size, where it is a transform's length that the primes reach:
// checked before the tables are allocated.
std::size_t checked_size(std::span<const std::uint64_t> primes, std::size_t max_size) {
    if (!std::has_single_bit(max_size) || max_size < 2 ||
        max_size > (std::size_t{1} << most_ntt_two_adicity)) {
        throw std::invalid_argument("NttGroup: a power of two up to 2^25");
    }
    if (primes.size() != ntt_lanes) throw std::invalid_argument("NttGroup: 8 primes");
    for (const std::uint64_t p : primes) {
        if ((p - 1) % max_size != 0)
            throw std::invalid_argument("NttGroup: a prime without roots of unity of its order");
    }
    return max_size;
}

}  // namespace

NttGroup::NttGroup(std::span<const std::uint64_t> primes, std::size_t max_size, NttKernel kernel)
    : max_size_(checked_size(primes, max_size)),
      kernel_(&ntt_kernel(kernel)),
      roots_(max_size),
      inverse_roots_(max_size) {
    set_primes(primes);
}

void NttGroup::set_primes(std::span<const std::uint64_t> primes) {
    checked_size(primes, max_size_);
    // Stage m (m = 1, 2, 4, ... blocks) takes, for block i, the root
    // w_(2m)^bitrev_m(i), which is w^bitrev(i) for w = w_max_size and bitrev
    // over the last stage's bits: every stage's table is the first m entries
    // of the last one's, found once and copied.
    const std::size_t half = max_size_ / 2;
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < half) ++bits;
    std::uint64_t w[ntt_lanes], wq[ntt_lanes], w_inverse[ntt_lanes], w_inverse_q[ntt_lanes];
    double scale[ntt_lanes];
    for (std::size_t l = 0; l < ntt_lanes; ++l) {
        const std::uint64_t p = primes[l];
        primes_.p.lane[l] = p;
        primes_.pinv.lane[l] = montgomery_factor(p);
        const std::uint64_t r = (std::uint64_t{1} << kernel_->montgomery_bits) % p;
        r_squared_.lane[l] = mul_mod(r, r, p);
        scale[l] = 4503599627370496.0 / static_cast<double>(p);  // 2^52 / p
        w[l] = ntt_root_of_unity(p, max_size_);
        w_inverse[l] = inverse_mod(w[l], p);
        wq[l] = companion(w[l], p, scale[l]);
        w_inverse_q[l] = companion(w_inverse[l], p, scale[l]);
    }
    // Shoup's product, as in the kernels.
    auto times = [](std::uint64_t a, std::uint64_t b, std::uint64_t bq, std::uint64_t p) {
        const auto q = static_cast<std::uint64_t>((static_cast<u128>(a) * bq) >> 52);
        const std::uint64_t r = a * b - q * p;
        return r >= p ? r - p : r;
    };
    // w^j goes to position bitrev(j) of the last stage's table (bit reversal
    // is its own inverse), lane by lane within each point.
    NttCell power;
    NttCell inverse_power;
    for (std::size_t l = 0; l < ntt_lanes; ++l) power.lane[l] = inverse_power.lane[l] = 1;
    for (std::size_t j = 0; j < half; ++j) {
        const std::size_t i = half + bit_reverse(j, bits);
        roots_[i].value = power;
        inverse_roots_[i].value = inverse_power;
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t p = primes_.p.lane[l];
            power.lane[l] = times(power.lane[l], w[l], wq[l], p);
            inverse_power.lane[l] = times(inverse_power.lane[l], w_inverse[l], w_inverse_q[l], p);
        }
    }
    for (std::size_t i = half; i < max_size_ && kernel_->uses_companions; ++i) {
        NttConstant& root = roots_[i];
        NttConstant& inverse_root = inverse_roots_[i];
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            const std::uint64_t p = primes_.p.lane[l];
            root.companion.lane[l] = companion(root.value.lane[l], p, scale[l]);
            inverse_root.companion.lane[l] = companion(inverse_root.value.lane[l], p, scale[l]);
        }
    }
    for (std::size_t m = 1; m < half; m *= 2) {
        std::copy_n(roots_.begin() + static_cast<std::ptrdiff_t>(half), m,
                    roots_.begin() + static_cast<std::ptrdiff_t>(m));
        std::copy_n(inverse_roots_.begin() + static_cast<std::ptrdiff_t>(half), m,
                    inverse_roots_.begin() + static_cast<std::ptrdiff_t>(m));
    }
}

NttConstant NttGroup::unscaling(std::size_t size, std::uint64_t divisor) const {
    NttConstant out;
    const std::uint64_t both = size * divisor;
    const std::uint64_t r = std::uint64_t{1} << kernel_->montgomery_bits;
    for (std::size_t l = 0; l < ntt_lanes; ++l) {
        const std::uint64_t p = primes_.p.lane[l];
        // A power of two 2^k up to R divides R exactly.
        const std::uint64_t value =
            std::has_single_bit(both) && both <= r
                ? (r / both) % p
                : mul_mod(r % p, inverse_mod(mul_mod(size % p, divisor % p, p), p), p);
        out.value.lane[l] = value;
        out.companion.lane[l] = shoup_companion(value, p);
    }
    return out;
}

NttConstant NttGroup::inverse_of(std::size_t size) const {
    NttConstant out;
    for (std::size_t l = 0; l < ntt_lanes; ++l) {
        const std::uint64_t p = primes_.p.lane[l];
        // Where size divides p - 1, (p - 1) / size times size is -1.
        out.value.lane[l] = (p - 1) % size == 0 ? p - (p - 1) / size : inverse_mod(size % p, p);
        out.companion.lane[l] = shoup_companion(out.value.lane[l], p);
    }
    return out;
}

NttPoly multiply_mod_x(const NttGroup& group, std::span<const NttCell> a,
                       std::span<const NttCell> b, std::size_t keep) {
    if (a.empty() || b.empty()) return NttPoly(keep, NttCell{});
    const std::size_t size = transform_size(a.size() + b.size() - 1);
    if (size > group.max_size() || keep > size)
        throw std::invalid_argument("multiply_mod_x: too large");
    NttPoly x(size, NttCell{});
    NttPoly y(size, NttCell{});
    std::copy(a.begin(), a.end(), x.begin());
    std::copy(b.begin(), b.end(), y.begin());
    const NttKernelTable& kernel = group.kernel();
    kernel.forward(x.data(), size, group.roots(), group.primes());
    kernel.forward(y.data(), size, group.roots(), group.primes());
    kernel.multiply(x.data(), y.data(), size, group.unscaling(size), group.primes());
    kernel.inverse(x.data(), size, group.inverse_roots(), nullptr, group.primes());
    x.resize(keep);
    return x;
}

std::size_t kth_term_series_below(std::size_t size) {
    const std::size_t half = size / 2;
    std::size_t log_half = 0;
    while ((std::size_t{1} << log_half) < half) ++log_half;
    return std::min(half, static_cast<std::size_t>(std::sqrt(6.0 * static_cast<double>(half) *
                                                             static_cast<double>(log_half))));
}

namespace {

// [x^k] P / Q as a series from the coefficients, Q(0) = 1: u_i = P_i -
// sum_(j >= 1) Q_j u_(i-j), u_i kept at k - i so that each sum is one dot
// product. pc and qc hold the first `length` coefficients (P and Q of degree
// below length).
NttCell series_term(const NttGroup& group, const NttCell* pc, const NttCell* qc, std::size_t length,
                    std::size_t k) {
    NttPoly u(k + 1);
    const NttCell& modulus = group.primes().p;
    for (std::size_t i = 0; i <= k; ++i) {
        const std::size_t terms = std::min(i, length - 1);
        const NttCell sum =
            terms == 0 ? NttCell{}
                       : group.kernel().dot(qc + 1, u.data() + (k - i + 1), terms, group.primes());
        const NttCell v = i < length ? pc[i] : NttCell{};
        NttCell& out = u[k - i];
        for (std::size_t l = 0; l < ntt_lanes; ++l) {
            out.lane[l] = v.lane[l] >= sum.lane[l] ? v.lane[l] - sum.lane[l]
                                                   : v.lane[l] + modulus.lane[l] - sum.lane[l];
        }
    }
    return u[0];
}

// Values at the N / 2 roots (in a[0, N / 2)) of a polynomial of degree below
// N / 2 to its coefficients there.
void values_to_coefficients(const NttGroup& group, NttPoly& a) {
    const std::size_t half = a.size() / 2;
    const NttConstant by_half = group.inverse_of(half);
    group.kernel().inverse(a.data(), half, group.inverse_roots(), &by_half, group.primes());
}

// The values of a at all N roots from those at N / 2: the lower half stays,
// the upper half comes from the coefficients.
void widen(const NttGroup& group, NttPoly& a) {
    const std::size_t half = a.size() / 2;
    std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(half),
              a.begin() + static_cast<std::ptrdiff_t>(half));
    NttCell* upper = a.data() + half;
    const NttKernelTable& kernel = group.kernel();
    const NttConstant by_half = group.inverse_of(half);
    kernel.inverse(upper, half, group.inverse_roots(), &by_half, group.primes());
    kernel.forward_upper(upper, half, group.roots(), group.primes());
}

// The halvings from the values of P (a) and Q (b) at all N roots, down to
// the k where the series costs less, then the series.
NttCell halvings(const NttGroup& group, NttPoly& a, NttPoly& b, std::size_t length,
                 std::uint64_t k) {
    const std::size_t size = a.size();
    const std::size_t half = size / 2;
    // The halving's Montgomery products lose 2^52, and the even and odd
    // parts are halved: its values come out as the new polynomials' own.
    const NttConstant q_scale = group.unscaling(1);
    const NttConstant p_scale = group.unscaling(1, 2);
    const std::uint64_t series_below = kth_term_series_below(size);
    while (true) {
        group.kernel().halve(a.data(), b.data(), half, (k & 1) != 0, group.inverse_roots(), q_scale,
                             p_scale, group.primes());
        k >>= 1;
        if (k < series_below) break;
        widen(group, a);
        widen(group, b);
    }
    // The halving left the values at N / 2 roots, of polynomials of the
    // same degrees: their coefficients.
    values_to_coefficients(group, a);
    values_to_coefficients(group, b);
    return series_term(group, a.data(), b.data(), length, k);
}

}  // namespace

NttCell kth_term(const NttGroup& group, std::span<const NttCell> p, std::span<const NttCell> q,
                 std::uint64_t k) {
    const std::size_t length = q.size();
    const std::size_t size = transform_size(2 * length);
    if (q.empty() || p.size() >= length || size > group.max_size()) {
        throw std::invalid_argument("kth_term: deg P < deg Q and 2 deg Q + 2 within the tables");
    }
    if (p.empty()) return NttCell{};
    NttPoly a(size, NttCell{});
    NttPoly b(size, NttCell{});
    std::copy(p.begin(), p.end(), a.begin());
    std::copy(q.begin(), q.end(), b.begin());
    // Once k is small the term comes cheaper as a series from the
    // coefficients than by halvings.
    if (k < kth_term_series_below(size)) return series_term(group, a.data(), b.data(), length, k);
    group.kernel().forward(a.data(), size, group.roots(), group.primes());
    group.kernel().forward(b.data(), size, group.roots(), group.primes());
    return halvings(group, a, b, length, k);
}

NttCell kth_term_of_values(const NttGroup& group, NttPoly& p_values, NttPoly& q_values,
                           std::size_t length, std::uint64_t k) {
    const std::size_t size = transform_size(2 * length);
    if (length == 0 || p_values.size() != size || q_values.size() != size ||
        size > group.max_size()) {
        throw std::invalid_argument("kth_term_of_values: values at half of 2 length points");
    }
    if (k < kth_term_series_below(size)) {
        values_to_coefficients(group, p_values);
        values_to_coefficients(group, q_values);
        return series_term(group, p_values.data(), q_values.data(), length, k);
    }
    widen(group, p_values);
    widen(group, q_values);
    return halvings(group, p_values, q_values, length, k);
}

NttPoly coefficients_of_values(const NttGroup& group, NttPoly values, std::size_t length) {
    if (!std::has_single_bit(values.size()) || length > values.size() / 2 ||
        values.size() > group.max_size()) {
        throw std::invalid_argument("coefficients_of_values: values at half a transform's points");
    }
    values_to_coefficients(group, values);
    values.resize(length);
    return values;
}

bool column_transfer_values(const NttGroup& group, ColumnTransfer transfer,
                            std::span<const NttCell> weights, TransferValues& out,
                            const Progress* progress) {
    const std::size_t size = transform_size(2 * static_cast<std::size_t>(transfer.n));
    const std::size_t half = size / 2;
    if (size > group.max_size() || transfer.n < 2 || transfer.first < 1 ||
        transfer.first > transfer.last || transfer.last > transfer.n ||
        (!weights.empty() && weights.size() != transfer.last - transfer.first + 1) ||
        (weights.empty() && transfer.first != transfer.last) || transfer.target_column < 1 ||
        transfer.target_column > transfer.n) {
        throw std::invalid_argument("column_transfer_values: no such sources or target");
    }
    transfer.order = half;
    out.numerator.assign(size, NttCell{});
    out.denominator.assign(size, NttCell{});
    for (std::size_t l = 0; l < ntt_lanes; ++l) out.denominator[1].lane[l] = 1;
    // The transform of x: at each position, the root it stands for.
    const NttKernelTable& kernel = group.kernel();
    kernel.forward(out.denominator.data(), half, group.roots(), group.primes());
    // The points are independent: taken a block at a time, a cancelled
    // count stops between blocks. A block is hundreds of products a point
    // over 256 points, far more than the kernel's own set-up.
    constexpr std::size_t block = 256;
    for (std::size_t at = 0; at < half; at += block) {
        if (progress != nullptr && progress->cancelled()) return false;
        kernel.column_transfer(out.denominator.data() + at, out.numerator.data() + at,
                               std::min(block, half - at), transfer,
                               weights.empty() ? nullptr : weights.data(), group.r_squared(),
                               group.primes());
    }
    return true;
}

TransferValues column_transfer_values(const NttGroup& group, ColumnTransfer transfer,
                                      std::span<const NttCell> weights) {
    TransferValues out;
    column_transfer_values(group, transfer, weights, out);
    return out;
}

}  // namespace brickpaths::detail
