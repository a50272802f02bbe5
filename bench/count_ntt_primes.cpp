// How many primes c 2^k + 1 lie below 2^50, for each k asked, the least of
// them and the bits of their product: every candidate from the top down, by
// the generator the transforms take their primes from (ntt_prime_supply in
// ntt_primes.hpp holds the figures).
//   count_ntt_primes [first_k [last_k]]   (default: 21)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "numeric/modular.hpp"

int main(int argc, char** argv) {
    using namespace brickpaths;
    const unsigned first = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 21;
    const unsigned last = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : first;
    for (unsigned k = first; k <= last; ++k) {
        const PrimeForm form{50, k};
        std::size_t count = 0;
        double bits = 0;
        std::uint64_t below = 0, least = 0;
        // Batches as long as the form still holds them, shorter near its end.
        for (std::size_t batch = std::size_t{1} << 20; batch >= 1;) {
            try {
                const std::vector<std::uint64_t> primes =
                    largest_primes<std::uint64_t>(form, batch, below);
                for (const std::uint64_t p : primes) bits += std::log2(static_cast<double>(p));
                count += primes.size();
                below = least = primes.back();
            } catch (const std::invalid_argument&) {
                batch /= 2;
            }
        }
        std::printf("two_adicity %u: %zu primes, least %llu = %llu x 2^%u + 1, %.6e bits\n", k,
                    count, static_cast<unsigned long long>(least),
                    static_cast<unsigned long long>(least >> k), k, bits);
        std::fflush(stdout);
    }
}
