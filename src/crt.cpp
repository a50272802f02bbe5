#include "crt.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <tuple>
#include <utility>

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

// Levels of products, level 0 the primes themselves and the last the root.
using Tree = std::vector<std::vector<mpz_class>>;

Tree product_tree(std::span<const std::uint32_t> primes) {
    Tree tree(1);
    for (const std::uint32_t p : primes) tree[0].emplace_back(static_cast<unsigned long>(p));
    while (tree.back().size() > 1) {
        const std::vector<mpz_class>& below = tree.back();
        std::vector<mpz_class> level((below.size() + 1) / 2);
        for (std::size_t i = 0; i < level.size(); ++i) {
            level[i] = 2 * i + 1 < below.size() ? mpz_class(below[2 * i] * below[2 * i + 1])
                                                 : below[2 * i];
        }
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

mpz_class product_of(std::span<const std::uint32_t> primes) {
    if (primes.empty()) return 1;
    return product_tree(primes).back()[0];
}

mpz_class reconstruct_from_residues(std::span<const std::uint32_t> primes,
                                    std::span<const std::uint32_t> residues) {
    assert(!primes.empty() && primes.size() == residues.size());
    const Tree tree = product_tree(primes);
    const mpz_class& modulus = tree.back()[0];

    // Going down: M mod (node^2) at each node, so that at a leaf p,
    // (M mod p^2) / p = (M / p) mod p.
    std::vector<mpz_class> down{modulus};
    for (std::size_t level = tree.size() - 1; level-- > 0;) {
        std::vector<mpz_class> next(tree[level].size());
        for (std::size_t i = 0; i < next.size(); ++i) {
            const mpz_class square = tree[level][i] * tree[level][i];
            next[i] = down[i / 2] % square;
        }
        down = std::move(next);
    }

    // At the leaves, c_i = r_i (M / p_i)^-1 mod p_i; going up, a node holds
    // the sum of c_i (node / p_i) over its leaves: left x right' s product
    // plus right x left's product.
    std::vector<mpz_class> up(primes.size());
    for (std::size_t i = 0; i < primes.size(); ++i) {
        const std::uint64_t p = primes[i];
        const mpz_class cofactor_mod_p = down[i] / tree[0][i];
        const std::uint64_t inverse = inverse_mod(cofactor_mod_p.get_ui(), p);
        up[i] = static_cast<unsigned long>(residues[i] % p * inverse % p);
    }
    for (std::size_t level = 0; level + 1 < tree.size(); ++level) {
        std::vector<mpz_class> next(tree[level + 1].size());
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (2 * i + 1 < up.size()) {
                next[i] = up[2 * i] * tree[level][2 * i + 1] + up[2 * i + 1] * tree[level][2 * i];
            } else {
                next[i] = up[2 * i];
            }
        }
        up = std::move(next);
    }
    mpz_class result = up[0] % modulus;
    return result;
}

}  // namespace brickpaths
