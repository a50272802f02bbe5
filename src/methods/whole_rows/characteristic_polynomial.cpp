#include "methods/whole_rows/characteristic_polynomial.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "machine/memory_budget.hpp"
#include "machine/thread_count.hpp"
#include "machine/worker_threads.hpp"
#include "numeric/modular.hpp"

namespace brickpaths {

namespace {

// c[0..n] modulo q into `out`, by the Hessenberg recurrence; `polys` holds
// p_0..p_(n-1), p_i at offset i (i + 1) / 2. The p_i are read in blocks of
// `block` consecutive k: each p_i older than the block is read once for all
// of them, so the triangle (2 n^2 bytes) streams from memory n / block times
// rather than n times.
void residues(const UnitHessenberg& m, std::uint32_t q, std::vector<std::uint32_t>& polys,
              std::vector<std::uint64_t>& sums, std::uint32_t* out) {
    constexpr std::size_t block = 16;
    const auto n = static_cast<std::size_t>(m.size());
    polys.assign(n * (n + 1) / 2 + 1, 0);
    sums.resize(block * n);
    polys[0] = 1;
    auto poly = [&](std::size_t i) { return polys.data() + i * (i + 1) / 2; };
    auto entry = [&](std::size_t row, std::size_t column) -> std::uint64_t {
        return m.at(static_cast<std::int64_t>(row), static_cast<std::int64_t>(column));
    };
    auto add = [](std::uint64_t* sum, std::uint64_t factor, const std::uint32_t* p,
                  std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) sum[j] += factor * p[j];
    };
    for (std::size_t k0 = 1; k0 <= n; k0 += block) {
        const std::size_t k1 = std::min(n, k0 + block - 1);
        std::fill(sums.begin(), sums.end(), std::uint64_t{0});
        for (std::size_t i = 0; i < k0; ++i) {
            for (std::size_t k = k0; k <= k1; ++k) {
                if (const std::uint64_t t = entry(k - 1, i))
                    add(&sums[(k - k0) * n], t, poly(i), i + 1);
            }
        }
        for (std::size_t k = k0; k <= k1; ++k) {
            std::uint64_t* sum = &sums[(k - k0) * n];
            for (std::size_t i = k0; i < k; ++i) {
                if (const std::uint64_t t = entry(k - 1, i)) add(sum, t, poly(i), i + 1);
            }
            const std::uint32_t* previous = poly(k - 1);
            std::uint32_t* next = k < n ? poly(k) : out;
            for (std::size_t j = 0; j < k; ++j) {
                const std::uint64_t shifted = j == 0 ? 0 : previous[j - 1];
                next[j] = static_cast<std::uint32_t>((shifted + q - sum[j] % q) % q);
            }
            next[k] = 1;
        }
    }
}

}  // namespace

double row_sum_bound(const UnitHessenberg& m) {
    double most = 0;
    for (std::int64_t row = 0; row < m.size(); ++row) {
        double sum = row + 1 < m.size() ? 1 : 0;
        for (std::int64_t column = 0; column <= row; ++column) sum += m.at(row, column);
        most = std::max(most, sum);
    }
    return most;
}

double radius_coefficient_bits(std::int64_t n, double spectral_radius) {
    return static_cast<double>(n) * std::log2(1 + spectral_radius);
}

double nonnegative_spectrum_coefficient_bits(const UnitHessenberg& m) {
    double trace = 0;
    for (std::int64_t i = 0; i < m.size(); ++i) trace += m.at(i, i);
    const auto n = static_cast<double>(m.size());
    return m.size() == 0 ? 0 : n * std::log2(1 + trace / n);
}

std::size_t polynomial_primes(double coefficient_bits) {
    return static_cast<std::size_t>(std::ceil((coefficient_bits + 2) / 31)) + 1;
}

std::size_t polynomial_threads(std::int64_t n, double coefficient_bits, unsigned most) {
    const std::size_t primes = polynomial_primes(coefficient_bits);
    const double work = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n) /
                        6 * static_cast<double>(primes);
    if (work < 2e7) return 1;
    return std::min<std::size_t>(std::max(1u, most), primes);
}

std::vector<mpz_class> characteristic_polynomial(const UnitHessenberg& m, double coefficient_bits,
                                                 unsigned most_threads) {
    const std::int64_t n = m.size();
    if (n < 0 || n > most_polynomial_size || !(coefficient_bits >= 0) ||
        !std::isfinite(coefficient_bits)) {
        throw std::invalid_argument("characteristic_polynomial: size or bound out of range");
    }
    const auto size = static_cast<std::size_t>(n);
    if (n == 0) return {mpz_class(1)};

    // The joined residues are read in (-M/2, M/2), M the product of the
    // primes, each above 2^31: a bit for the sign, one for the rounding of
    // the bound's logarithm, and one prime more for good measure.
    const std::size_t prime_count = polynomial_primes(coefficient_bits);
    const std::vector<std::uint32_t> primes =
        largest_primes<std::uint32_t>(primes_below_2_32, prime_count);

    std::vector<std::uint32_t> all(prime_count * (size + 1));
    const std::size_t per_thread = 2 * size * size + 16 * size;
    const std::size_t threads = std::min<std::size_t>(
        polynomial_threads(n, coefficient_bits,
                           std::max(1u, most_threads == 0 ? available_threads() : most_threads)),
        std::max<std::size_t>(1, memory_budget() / 8 / per_thread));
    std::atomic<std::size_t> next_prime{0};
    struct Scratch {
        std::vector<std::uint32_t> polys;
        std::vector<std::uint64_t> sums;
    };
    // Each helper's triangle and sums are had before it starts, so that one
    // whose memory is not there is not started (residues() reuses them).
    Workers<Scratch> workers(
        static_cast<unsigned>(threads),
        [&] {
            Scratch scratch;
            scratch.polys.reserve(size * (size + 1) / 2 + 1);
            scratch.sums.reserve(16 * size);
            return scratch;
        },
        [&](Scratch& scratch) {
            for (std::size_t t;
                 !workers.stopping() && (t = next_prime.fetch_add(1)) < prime_count;) {
                residues(m, primes[t], scratch.polys, scratch.sums, all.data() + t * (size + 1));
            }
        });
    workers.start(threads - 1);
    workers.run();

    // Each coefficient read in (-M/2, M/2], from one tree for all of them.
    const Reconstruction<std::uint32_t> joined(primes);
    std::vector<mpz_class> c(size + 1);
    std::vector<std::uint32_t> column(prime_count);
    for (std::size_t j = 0; j <= size; ++j) {
        for (std::size_t t = 0; t < prime_count; ++t) column[t] = all[t * (size + 1) + j];
        c[j] = joined.signed_value(column);
    }
    return c;
}

}  // namespace brickpaths
