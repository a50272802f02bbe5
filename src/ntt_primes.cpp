#include "ntt_primes.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace brickpaths {

namespace {

using detail::u128;

using detail::Montgomery64;

// Miller and Rabin with the seven bases of Sinclair, which decide every
// number below 2^64; v odd and above the bases' small prime factors.
bool is_prime(std::uint64_t v) {
    const Montgomery64 m(v);
    std::uint64_t odd = v - 1;
    int twos = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++twos;
    }
    const std::uint64_t one = m.to(1);
    const std::uint64_t minus_one = m.to(v - 1);
    for (const std::uint64_t base : {2ull, 325ull, 9375ull, 28178ull, 450775ull, 9780504ull, 1795265022ull}) {
        if (base % v == 0) continue;
        std::uint64_t x = one;
        std::uint64_t b = m.to(base);
        for (std::uint64_t e = odd; e > 0; e >>= 1) {
            if (e & 1) x = m.multiply(x, b);
            b = m.multiply(b, b);
        }
        if (x == one || x == minus_one) continue;
        bool witness = true;
        for (int i = 1; i < twos && witness; ++i) {
            x = m.multiply(x, x);
            if (x == minus_one) witness = false;
        }
        if (witness) return false;
    }
    return true;
}

constexpr std::uint64_t step = std::uint64_t{1} << ntt_two_adicity;
constexpr std::uint64_t top_c = ((std::uint64_t{1} << ntt_prime_bits) - 2) / step;  // c 2^21 + 1 < 2^50

std::vector<std::uint32_t> sieving_primes() {
    std::vector<std::uint32_t> primes;
    for (std::uint32_t q = 3; q < 4096; q += 2) {
        bool prime = true;
        for (std::uint32_t d = 3; d * d <= q && prime; d += 2) prime = q % d != 0;
        if (prime) primes.push_back(q);
    }
    return primes;
}

// The primes found so far, largest first, and the next c to look at.
struct Found {
    std::mutex mutex;
    std::vector<std::uint64_t> primes;
    std::uint64_t next_c = top_c;
};

Found& found() {
    static Found instance;
    return instance;
}

}  // namespace

std::vector<std::uint64_t> largest_ntt_primes(std::size_t count) { return ntt_primes_from(0, count); }

std::vector<std::uint64_t> ntt_primes_from(std::size_t first, std::size_t length) {
    const std::size_t count = first + length;
    if (first > 10'000'000 || length > 10'000'000 || count > 10'000'000) {
        throw std::invalid_argument("largest_ntt_primes: too many primes");
    }
    static const std::vector<std::uint32_t> sieving = sieving_primes();
    Found& have = found();
    const std::lock_guard<std::mutex> lock(have.mutex);
    constexpr std::uint64_t window = 1 << 16;
    std::vector<bool> composite(window);
    while (have.primes.size() < count) {
        // Candidates c in (low, next_c], tested from the top.
        const std::uint64_t high = have.next_c;
        const std::uint64_t low = high > window ? high - window : 0;
        std::fill(composite.begin(), composite.end(), false);
        for (const std::uint32_t q : sieving) {
            // c 2^21 + 1 = 0 (mod q) exactly when c = -(2^21)^-1 (mod q).
            const std::uint64_t bad = (q - detail::inverse_mod(step % q, q)) % q;
            // The least c > low with c = bad (mod q).
            std::uint64_t c = low + 1 + (bad + q - (low + 1) % q) % q;
            // Every candidate exceeds 2^21, so none is q itself.
            for (; c <= high; c += q) composite[high - c] = true;
        }
        for (std::uint64_t c = high; c > low && have.primes.size() < count; --c) {
            if (!composite[high - c] && is_prime(c * step + 1)) have.primes.push_back(c * step + 1);
            have.next_c = c - 1;
        }
        if (have.next_c == 0) throw std::invalid_argument("largest_ntt_primes: too many primes");
    }
    return {have.primes.begin() + static_cast<std::ptrdiff_t>(first),
            have.primes.begin() + static_cast<std::ptrdiff_t>(count)};
}

namespace detail {

std::uint64_t ntt_root_of_unity(std::uint64_t p) {
    // p = 1 (mod 4), so by quadratic reciprocity an odd prime q is a
    // nonresidue modulo p exactly when p mod q is one modulo q: found
    // with small numbers, where Euler's test modulo p would cost a power.
    for (const std::uint64_t q : {3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u}) {
        std::uint64_t power = 1;
        for (std::uint64_t e = 0; e < (q - 1) / 2; ++e) power = power * (p % q) % q;
        if (power == q - 1) return pow_mod(q, (p - 1) >> ntt_two_adicity, p);
    }
    for (std::uint64_t g = 2;; ++g) {
        if (pow_mod(g, (p - 1) / 2, p) == p - 1) return pow_mod(g, (p - 1) >> ntt_two_adicity, p);
    }
}

}  // namespace detail

}  // namespace brickpaths
