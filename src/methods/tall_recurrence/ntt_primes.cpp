#include "ntt_primes.hpp"

#include <mutex>
#include <stdexcept>

namespace brickpaths {

namespace {

// The primes found so far, largest first.
struct Found {
    std::mutex mutex;
    std::vector<std::uint64_t> primes;
};

Found& found() {
    static Found instance;
    return instance;
}

}  // namespace

std::vector<std::uint64_t> largest_ntt_primes(std::size_t count) {
    return ntt_primes_from(0, count);
}

std::vector<std::uint64_t> ntt_primes_from(std::size_t first, std::size_t length) {
    const std::size_t count = first + length;
    if (first > ntt_prime_count || length > ntt_prime_count || count > ntt_prime_count) {
        throw std::invalid_argument("largest_ntt_primes: too many primes");
    }
    Found& have = found();
    const std::lock_guard<std::mutex> lock(have.mutex);
    if (have.primes.size() < count) {
        // The list goes on below the least prime found so far.
        const std::vector<std::uint64_t> more =
            largest_primes<std::uint64_t>(ntt_prime_form, count - have.primes.size(),
                                          have.primes.empty() ? 0 : have.primes.back());
        have.primes.insert(have.primes.end(), more.begin(), more.end());
    }
    return {have.primes.begin() + static_cast<std::ptrdiff_t>(first),
            have.primes.begin() + static_cast<std::ptrdiff_t>(count)};
}

namespace detail {

std::uint64_t ntt_root_of_unity(std::uint64_t p) {
    // p = 1 (mod 4), so by quadratic reciprocity an odd prime q is a
    // nonresidue modulo p exactly when p mod q is one modulo q: found
    // with small numbers, where Euler's test modulo p would cost a power.
    for (const std::uint64_t q :
         {3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u}) {
        if (pow_mod(p % q, (q - 1) / 2, q) == q - 1)
            return pow_mod(q, (p - 1) >> ntt_two_adicity, p);
    }
    for (std::uint64_t g = 2;; ++g) {
        if (pow_mod(g, (p - 1) / 2, p) == p - 1) return pow_mod(g, (p - 1) >> ntt_two_adicity, p);
    }
}

}  // namespace detail

}  // namespace brickpaths
