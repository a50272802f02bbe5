#include "crt.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <tuple>
#include <utility>

#include "worker_threads.hpp"

namespace brickpaths {

namespace {

constexpr std::uint64_t two_to_31 = std::uint64_t{1} << 31;

// Primes up to `limit` by the plain sieve of Eratosthenes.
std::vector<std::uint32_t> small_primes(std::uint32_t limit) {
    std::vector<bool> composite(limit + 1, false);
    std::vector<std::uint32_t> primes;
    for (std::uint32_t i = 2; i <= limit; ++i) {
        if (composite[i]) continue;
        primes.push_back(i);
        for (std::uint64_t j = std::uint64_t{i} * i; j <= limit; j += i) composite[j] = true;
    }
    return primes;
}

// body(i) for every i < count, on up to `threads` threads taking the next i
// in turn (see Workers).
template <class Body>
void for_each_index(std::size_t count, unsigned threads, Body body) {
    std::atomic<std::size_t> next{0};
    const Workers<NoState>* self = nullptr;
    Workers<NoState> workers(static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count)),
                             [] { return NoState{}; }, [&](NoState&) {
                                 for (std::size_t i; !self->stopping() && (i = next.fetch_add(1)) < count;) body(i);
                             });
    self = &workers;
    workers.start(count);
    workers.run();
}

// Levels of products, level 0 the primes themselves and the last the root.
using Tree = std::vector<std::vector<mpz_class>>;

template <class Prime>
Tree product_tree(std::span<const Prime> primes, unsigned threads) {
    static_assert(sizeof(unsigned long) >= sizeof(Prime));
    Tree tree(1);
    for (const Prime p : primes) tree[0].emplace_back(static_cast<unsigned long>(p));
    while (tree.back().size() > 1) {
        const std::vector<mpz_class>& below = tree.back();
        std::vector<mpz_class> level((below.size() + 1) / 2);
        for_each_index(level.size(), threads, [&](std::size_t i) {
            level[i] = 2 * i + 1 < below.size() ? mpz_class(below[2 * i] * below[2 * i + 1])
                                                 : below[2 * i];
        });
        tree.push_back(std::move(level));
    }
    return tree;
}

// The inverse of a modulo the prime p, with a not a multiple of p.
std::uint64_t inverse_mod(std::uint64_t a, std::uint64_t p) {
    std::int64_t r0 = static_cast<std::int64_t>(p), r1 = static_cast<std::int64_t>(a % p);
    std::int64_t t0 = 0, t1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        std::tie(r0, r1) = std::pair{r1, r0 - q * r1};
        std::tie(t0, t1) = std::pair{t1, t0 - q * t1};
    }
    return static_cast<std::uint64_t>(t0 < 0 ? t0 + static_cast<std::int64_t>(p) : t0);
}

}  // namespace

std::vector<std::uint32_t> largest_primes_below_2_31(std::size_t count) {
    static const std::vector<std::uint32_t> sieving = small_primes(46341);  // > sqrt(2^31)
    std::vector<std::uint32_t> found;
    found.reserve(count);
    std::uint64_t top = two_to_31;  // the window is [top - width, top)
    while (found.size() < count) {
        const std::uint64_t width = std::min<std::uint64_t>(
            top - 46342, std::max<std::uint64_t>(1 << 16, 24 * (count - found.size())));
        const std::uint64_t low = top - width;
        std::vector<bool> composite(width, false);
        for (const std::uint32_t q : sieving) {
            std::uint64_t first = std::max<std::uint64_t>(std::uint64_t{q} * q, (low + q - 1) / q * q);
            for (std::uint64_t j = first; j < top; j += q) composite[j - low] = true;
        }
        for (std::uint64_t v = top; v-- > low && found.size() < count;) {
            if (!composite[v - low]) found.push_back(static_cast<std::uint32_t>(v));
        }
        top = low;
    }
    return found;
}

double reconstruction_peak_bytes(double bits) {
    const double levels = std::max(1.0, std::log2(bits / 31 + 1)) + 1;
    return bits / 8 * (3 * levels + 8) + bits / 31 * 3 * 48;
}

namespace {

template <class Prime>
mpz_class product_of_primes(std::span<const Prime> primes) {
    if (primes.empty()) return 1;
    return product_tree(primes, 1).back()[0];
}

template <class Prime>
mpz_class reconstruct(std::span<const Prime> primes, std::span<const Prime> residues, unsigned threads) {
    assert(!primes.empty() && primes.size() == residues.size());
    // Below some thousands of primes a level's products take less than
    // starting the threads.
    if (primes.size() < 4096) threads = 1;
    const Tree tree = product_tree(primes, threads);
    const mpz_class& modulus = tree.back()[0];

    // Going down: M mod (node^2) at each node, so that at a leaf p,
    // (M mod p^2) / p = (M / p) mod p.
    std::vector<mpz_class> down{modulus};
    for (std::size_t level = tree.size() - 1; level-- > 0;) {
        std::vector<mpz_class> next(tree[level].size());
        for_each_index(next.size(), threads, [&](std::size_t i) {
            const mpz_class square = tree[level][i] * tree[level][i];
            next[i] = down[i / 2] % square;
        });
        down = std::move(next);
    }

    // At the leaves, c_i = r_i (M / p_i)^-1 mod p_i; going up, a node holds
    // the sum of c_i (node / p_i) over its leaves: left x right' s product
    // plus right x left's product.
    std::vector<mpz_class> up(primes.size());
    for_each_index(primes.size(), threads, [&](std::size_t i) {
        const std::uint64_t p = primes[i];
        const mpz_class cofactor_mod_p = down[i] / tree[0][i];
        const std::uint64_t inverse = inverse_mod(cofactor_mod_p.get_ui(), p);
        __extension__ typedef unsigned __int128 u128;
        up[i] = static_cast<unsigned long>(static_cast<u128>(residues[i] % p) * inverse % p);
    });
    for (std::size_t level = 0; level + 1 < tree.size(); ++level) {
        std::vector<mpz_class> next(tree[level + 1].size());
        for_each_index(next.size(), threads, [&](std::size_t i) {
            if (2 * i + 1 < up.size()) {
                next[i] = up[2 * i] * tree[level][2 * i + 1] + up[2 * i + 1] * tree[level][2 * i];
            } else {
                next[i] = up[2 * i];
            }
        });
        up = std::move(next);
    }
    mpz_class result = up[0] % modulus;
    return result;
}

}  // namespace

mpz_class product_of(std::span<const std::uint32_t> primes) { return product_of_primes(primes); }

mpz_class product_of(std::span<const std::uint64_t> primes) { return product_of_primes(primes); }

mpz_class reconstruct_from_residues(std::span<const std::uint32_t> primes,
                                    std::span<const std::uint32_t> residues, unsigned threads) {
    return reconstruct(primes, residues, threads);
}

mpz_class reconstruct_from_residues(std::span<const std::uint64_t> primes,
                                    std::span<const std::uint64_t> residues, unsigned threads) {
    return reconstruct(primes, residues, threads);
}

}  // namespace brickpaths
