#include "methods/sweep/add3.hpp"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace brickpaths::detail {
namespace {

// Every form of the three-operand add against mpn_add_n twice, on limbs that
// make every carry happen (all ones), none (zeros) and at random, at every
// length around the eight-limb blocks.
TEST(Add3, EveryFormEqualsTwoMpnAdds) {
    std::mt19937_64 random(20261220);
    const mp_limb_t all_ones = ~mp_limb_t{0};
    for (mp_size_t n = 1; n <= 27; ++n) {  // mpn_add_n needs n >= 1
        for (int fill = 0; fill < 4; ++fill) {
            std::vector<mp_limb_t> a(static_cast<std::size_t>(n) + 1);
            std::vector<mp_limb_t> b(a.size());
            std::vector<mp_limb_t> c(a.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                a[i] = fill == 0 ? all_ones : fill == 1 ? 0 : random();
                b[i] = fill == 0 ? all_ones : fill == 1 ? 0 : random();
                c[i] = fill == 0 ? all_ones : fill == 3 ? all_ones : random();
            }
            std::vector<mp_limb_t> expected(a.size());
            mp_limb_t expected_carry = mpn_add_n(expected.data(), a.data(), b.data(), n);
            expected_carry += mpn_add_n(expected.data(), expected.data(), c.data(), n);

            using Form = mp_limb_t (*)(mp_limb_t*, const mp_limb_t*, const mp_limb_t*,
                                       const mp_limb_t*, mp_size_t);
            std::vector<std::pair<const char*, Form>> forms = {{"portable", add3_n_portable},
                                                               {"chosen", add3_n}};
#if defined(__x86_64__)
            forms.emplace_back("adc", add3_n_adc);
#endif
            for (const auto& [name, form] : forms) {
                std::vector<mp_limb_t> got(a.size(), 0x5a5a5a5a);
                const mp_limb_t carry = form(got.data(), a.data(), b.data(), c.data(), n);
                got.back() = expected.back();  // the limb past n is not written
                EXPECT_EQ(got, expected) << name << ", n = " << n << ", fill " << fill;
                EXPECT_EQ(carry, expected_carry) << name << ", n = " << n << ", fill " << fill;
            }
        }
    }
}

}  // namespace
}  // namespace brickpaths::detail
