#include "methods/tall_recurrence/ntt_primes.hpp"

#include <bit>
#include <mutex>
#include <stdexcept>

namespace brickpaths {

namespace {

// The primes of each form found so far, largest first.
struct Found {
    std::mutex mutex;
    std::vector<std::uint64_t> primes[most_ntt_two_adicity + 1 - least_ntt_two_adicity];
};

Found& found() {
    static Found instance;
    return instance;
}

}  // namespace

unsigned ntt_two_adicity_for(std::size_t points) {
    const auto bits = static_cast<unsigned>(std::bit_width(std::max<std::size_t>(points, 1) - 1));
    if (bits > most_ntt_two_adicity)
        throw std::invalid_argument("no NTT primes for so long a transform");
    return std::max(bits, least_ntt_two_adicity);
}

std::vector<std::uint64_t> ntt_primes_from(unsigned two_adicity, std::size_t first,
                                           std::size_t length) {
    if (two_adicity < least_ntt_two_adicity || two_adicity > most_ntt_two_adicity) {
        throw std::invalid_argument("ntt_primes_from: no such form of primes");
    }
    const std::size_t most = ntt_primes_of(two_adicity).count;
    const std::size_t count = first + length;
    if (first > most || length > most || count > most) {
        throw std::invalid_argument("ntt_primes_from: too many primes");
    }
    Found& have = found();
    const std::lock_guard<std::mutex> lock(have.mutex);
    std::vector<std::uint64_t>& primes = have.primes[two_adicity - least_ntt_two_adicity];
    if (primes.size() < count) {
        // The list goes on below the least prime found so far.
        const std::vector<std::uint64_t> more = largest_primes<std::uint64_t>(
            ntt_prime_form(two_adicity), count - primes.size(), primes.empty() ? 0 : primes.back());
        primes.insert(primes.end(), more.begin(), more.end());
    }
    return {primes.begin() + static_cast<std::ptrdiff_t>(first),
            primes.begin() + static_cast<std::ptrdiff_t>(count)};
}

namespace detail {

std::uint64_t ntt_root_of_unity(std::uint64_t p, std::uint64_t order) {
    // p = 1 (mod 4), so by quadratic reciprocity an odd prime q is a
    // nonresidue modulo p exactly when p mod q is one modulo q: found
    // with small numbers, where Euler's test modulo p would cost a power.
    for (const std::uint64_t q :
         {3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u}) {
        if (pow_mod(p % q, (q - 1) / 2, q) == q - 1) return pow_mod(q, (p - 1) / order, p);
    }
    for (std::uint64_t g = 2;; ++g) {
        if (pow_mod(g, (p - 1) / 2, p) == p - 1) return pow_mod(g, (p - 1) / order, p);
    }
}

}  // namespace detail

}  // namespace brickpaths
