#include "numeric/modular.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "board/contract.hpp"
#include "machine/worker_threads.hpp"

namespace brickpaths {

using detail::Montgomery64;
using detail::u128;

std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t m) {
    const Montgomery64 mont(m);
    std::uint64_t result = mont.to(1);
    std::uint64_t b = mont.to(base);
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1) result = mont.multiply(result, b);
        b = mont.multiply(b, b);
    }
    return mont.from(result);
}

std::uint64_t inverse_mod(std::uint64_t a, std::uint64_t m) {
    std::int64_t r0 = static_cast<std::int64_t>(m), r1 = static_cast<std::int64_t>(a % m);
    std::int64_t t0 = 0, t1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        std::tie(r0, r1) = std::pair{r1, r0 - q * r1};
        std::tie(t0, t1) = std::pair{t1, t0 - q * t1};
    }
    return static_cast<std::uint64_t>(t0 < 0 ? t0 + static_cast<std::int64_t>(m) : t0);
}

namespace {

// Miller and Rabin with the seven bases of Sinclair, for an odd v > 49 with
// no factor below 49 (each base then nonzero or a multiple of v).
bool passes_miller_rabin(std::uint64_t v) {
    const Montgomery64 m(v);
    std::uint64_t odd = v - 1;
    int twos = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++twos;
    }
    const std::uint64_t one = m.to(1);
    const std::uint64_t minus_one = m.to(v - 1);
    for (const std::uint64_t base :
         {2ull, 325ull, 9375ull, 28178ull, 450775ull, 9780504ull, 1795265022ull}) {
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

}  // namespace

bool is_prime(std::uint64_t v) {
    for (const std::uint64_t small :
         {2u, 3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u}) {
        if (v % small == 0) return v == small;
    }
    return v < 49 * 49 ? v > 1 : passes_miller_rabin(v);
}

namespace {

// Every factor a number below 2^32 can have is at most 2^16.
constexpr std::uint32_t sieve_limit = 1u << 16;

// The odd primes up to sieve_limit, by the plain sieve of Eratosthenes.
const std::vector<std::uint32_t>& sieving_primes() {
    static const std::vector<std::uint32_t> primes = [] {
        std::vector<bool> composite(sieve_limit + 1, false);
        std::vector<std::uint32_t> found;
        for (std::uint32_t i = 3; i <= sieve_limit; i += 2) {
            if (composite[i]) continue;
            found.push_back(i);
            for (std::uint64_t j = std::uint64_t{i} * i; j <= sieve_limit; j += 2 * i)
                composite[j] = true;
        }
        return found;
    }();
    return primes;
}

}  // namespace

template <class Word>
std::vector<Word> largest_primes(PrimeForm form, std::size_t count, std::uint64_t below) {
    if (form.two_adicity < 1 || form.bits <= form.two_adicity || form.bits > 63 ||
        form.bits > std::numeric_limits<Word>::digits) {
        throw std::invalid_argument("largest_primes: no such form of primes");
    }
    const std::uint64_t top = std::uint64_t{1} << form.bits;
    if (count > most_primes_listed || below > top)
        throw std::invalid_argument("largest_primes: out of range");
    if (below == 0) below = top;
    const std::uint64_t step = std::uint64_t{1} << form.two_adicity;
    // Every factor of a candidate is within the sieve's reach exactly when
    // the candidates stay below sieve_limit^2.
    const bool sieved_is_prime = below <= std::uint64_t{sieve_limit} * sieve_limit;
    const std::vector<std::uint32_t>& all_sieving = sieving_primes();
    // Past the sieve's reach Miller and Rabin decide; on the transforms'
    // primes, sieving by the primes up to 2^14 was the quickest of bounds
    // from 2^8 to 2^16 (2^8 a third slower, the others within the noise).
    const auto reach = sieved_is_prime
                           ? all_sieving.end()
                           : std::upper_bound(all_sieving.begin(), all_sieving.end(), 1u << 14);
    const std::span<const std::uint32_t> sieving(all_sieving.begin(), reach);
    // c 2^t + 1 = 0 (mod q) exactly when c = -(2^t)^-1 (mod q).
    std::vector<std::uint32_t> bad(sieving.size());
    for (std::size_t i = 0; i < sieving.size(); ++i) {
        const std::uint32_t q = sieving[i];
        bad[i] = static_cast<std::uint32_t>((q - inverse_mod(step % q, q)) % q);
    }
    std::vector<Word> found;
    found.reserve(count);
    constexpr std::uint64_t window = 1 << 16;
    std::vector<bool> composite(window);
    // Candidates c 2^t + 1 < below for c in (low, high], taken from the top.
    std::uint64_t high = below < 2 ? 0 : (below - 2) / step;
    while (found.size() < count) {
        if (high == 0) throw std::invalid_argument("largest_primes: too few primes of the form");
        const std::uint64_t low = high > window ? high - window : 0;
        std::fill(composite.begin(), composite.end(), false);
        for (std::size_t i = 0; i < sieving.size(); ++i) {
            const std::uint64_t q = sieving[i];
            // The least c > low with c = bad (mod q).
            std::uint64_t c = low + 1 + (bad[i] + q - (low + 1) % q) % q;
            if (c * step + 1 == q) c += q;  // q itself is prime
            for (; c <= high; c += q) composite[high - c] = true;
        }
        for (std::uint64_t c = high; c > low && found.size() < count; --c) {
            const std::uint64_t v = c * step + 1;
            // A survivor has no odd factor the sieve took, so none below 49
            // unless it is that prime, as passes_miller_rabin asks.
            if (!composite[high - c] &&
                (sieved_is_prime || (v < 49 * 49 ? is_prime(v) : passes_miller_rabin(v)))) {
                found.push_back(static_cast<Word>(v));
            }
        }
        high = low;
    }
    return found;
}

template std::vector<std::uint32_t> largest_primes(PrimeForm, std::size_t, std::uint64_t);
template std::vector<std::uint64_t> largest_primes(PrimeForm, std::size_t, std::uint64_t);

namespace {

// body(i) for every i < count, on up to `threads` threads taking the next i
// in turn (see Workers).
template <class Body>
void for_each_index(std::size_t count, unsigned threads, Body body) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    const Workers<NoState>* self = nullptr;
    Workers<NoState> workers(
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count)),
        [] { return NoState{}; },
        [&](NoState&) {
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

// Below some thousands of primes a level's products take less than
// starting the threads.
unsigned threads_for(std::size_t primes, unsigned threads) { return primes < 4096 ? 1 : threads; }

template <class Prime>
mpz_class product_of_primes(std::span<const Prime> primes) {
    if (primes.empty()) return 1;
    return product_tree(primes, 1).back()[0];
}

}  // namespace

double reconstruction_peak_bytes(double bits) {
    const double levels = std::max(1.0, std::log2(bits / 31 + 1)) + 1;
    return bits / 8 * (3 * levels + 8) + bits / 31 * 24;
}

mpz_class product_of(std::span<const std::uint32_t> primes) { return product_of_primes(primes); }

mpz_class product_of(std::span<const std::uint64_t> primes) { return product_of_primes(primes); }

template <class Word>
struct Reconstruction<Word>::Trees {
    std::vector<Word> primes;
    Tree products;
    // c_i = (M / p_i)^-1 mod p_i.
    std::vector<Word> cofactor_inverses;
};

template <class Word>
Reconstruction<Word>::Reconstruction(std::span<const Word> primes, unsigned threads)
    : threads_(threads_for(primes.size(), threads)) {
    if (primes.empty()) throw std::invalid_argument("Reconstruction: no primes");
    auto trees = std::make_unique<Trees>();
    trees->primes.assign(primes.begin(), primes.end());
    trees->products = product_tree(primes, threads_);
    const Tree& tree = trees->products;

    // Going down: M mod (node^2) at each node, so that at a leaf p,
    // (M mod p^2) / p = (M / p) mod p.
    std::vector<mpz_class> down{tree.back()[0]};
    for (std::size_t level = tree.size() - 1; level-- > 0;) {
        std::vector<mpz_class> next(tree[level].size());
        for_each_index(next.size(), threads_, [&](std::size_t i) {
            const mpz_class square = tree[level][i] * tree[level][i];
            next[i] = down[i / 2] % square;
        });
        down = std::move(next);
    }
    trees->cofactor_inverses.resize(primes.size());
    for_each_index(primes.size(), threads_, [&](std::size_t i) {
        const mpz_class cofactor_mod_p = down[i] / tree[0][i];
        trees->cofactor_inverses[i] =
            static_cast<Word>(inverse_mod(cofactor_mod_p.get_ui(), primes[i]));
    });
    trees_ = std::move(trees);
}

template <class Word>
Reconstruction<Word>::~Reconstruction() = default;

template <class Word>
const mpz_class& Reconstruction<Word>::modulus() const {
    return trees_->products.back()[0];
}

template <class Word>
mpz_class Reconstruction<Word>::value(std::span<const Word> residues) const {
    const std::vector<Word>& primes = trees_->primes;
    const Tree& tree = trees_->products;
    BRICKPATHS_EXPECTS(residues.size() == primes.size());
    // At the leaves, c_i r_i mod p_i; going up, a node holds the sum of
    // c_i r_i (node / p_i) over its leaves: left x right's product plus
    // right x left's product.
    std::vector<mpz_class> up(primes.size());
    for_each_index(primes.size(), threads_, [&](std::size_t i) {
        const std::uint64_t p = primes[i];
        up[i] = static_cast<unsigned long>(static_cast<u128>(residues[i] % p) *
                                           trees_->cofactor_inverses[i] % p);
    });
    // Each level in place: node i from nodes 2i and 2i + 1 of the one below,
    // so that a value costs no allocation past the leaves' numbers.
    std::size_t width = up.size();
    for (std::size_t level = 0; level + 1 < tree.size(); ++level) {
        const std::size_t next = tree[level + 1].size();
        if (threads_ <= 1) {
            mpz_class product;
            for (std::size_t i = 0; i < next; ++i) {
                if (2 * i + 1 < width) {
                    mpz_mul(product.get_mpz_t(), up[2 * i + 1].get_mpz_t(),
                            tree[level][2 * i].get_mpz_t());
                    mpz_mul(up[i].get_mpz_t(), up[2 * i].get_mpz_t(),
                            tree[level][2 * i + 1].get_mpz_t());
                    mpz_add(up[i].get_mpz_t(), up[i].get_mpz_t(), product.get_mpz_t());
                } else {
                    mpz_swap(up[i].get_mpz_t(), up[2 * i].get_mpz_t());
                }
            }
        } else {
            std::vector<mpz_class> sums(next);
            for_each_index(next, threads_, [&](std::size_t i) {
                if (2 * i + 1 < width) {
                    sums[i] =
                        up[2 * i] * tree[level][2 * i + 1] + up[2 * i + 1] * tree[level][2 * i];
                } else {
                    sums[i] = up[2 * i];
                }
            });
            for (std::size_t i = 0; i < next; ++i) mpz_swap(up[i].get_mpz_t(), sums[i].get_mpz_t());
        }
        width = next;
    }
    mpz_class result = up[0] % modulus();
    return result;
}

template <class Word>
mpz_class Reconstruction<Word>::signed_value(std::span<const Word> residues) const {
    mpz_class result = value(residues);
    if (result > modulus() / 2) result -= modulus();
    return result;
}

template class Reconstruction<std::uint32_t>;
template class Reconstruction<std::uint64_t>;

mpz_class reconstruct_from_residues(std::span<const std::uint32_t> primes,
                                    std::span<const std::uint32_t> residues, unsigned threads) {
    return Reconstruction<std::uint32_t>(primes, threads).value(residues);
}

mpz_class reconstruct_from_residues(std::span<const std::uint64_t> primes,
                                    std::span<const std::uint64_t> residues, unsigned threads) {
    return Reconstruction<std::uint64_t>(primes, threads).value(residues);
}

}  // namespace brickpaths
