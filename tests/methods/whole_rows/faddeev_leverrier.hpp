// The characteristic polynomial by Faddeev and LeVerrier over exact
// integers: about n^4 big-number operations, so only for the small matrices
// the tests compare with.
#pragma once

#include <cstddef>
#include <vector>

#include <gmpxx.h>

namespace brickpaths::testing {

using DenseMatrix = std::vector<std::vector<mpz_class>>;

// det(xI - m) = x^n + c[n-1] x^(n-1) + ... + c[0] as c[0..n]:
// M_k = m M_(k-1) + c[n-k+1] I, c[n-k] = -trace(m M_k) / k, exact in integers.
inline std::vector<mpz_class> faddeev_leverrier(const DenseMatrix& m) {
    const std::size_t n = m.size();
    std::vector<mpz_class> c(n + 1);
    c[n] = 1;
    DenseMatrix previous(n, std::vector<mpz_class>(n));  // M_0 = 0
    for (std::size_t k = 1; k <= n; ++k) {
        DenseMatrix current(n, std::vector<mpz_class>(n));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                mpz_class sum = 0;
                for (std::size_t l = 0; l < n; ++l) sum += m[i][l] * previous[l][j];
                current[i][j] = sum;
            }
            current[i][i] += c[n - k + 1];
        }
        mpz_class trace = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t l = 0; l < n; ++l) trace += m[i][l] * current[l][i];
        }
        c[n - k] = -trace / static_cast<unsigned long>(k);
        previous = std::move(current);
    }
    return c;
}

}  // namespace brickpaths::testing
