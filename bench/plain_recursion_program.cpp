// The program as first written down: 20 queries read with formatted
// extraction, each counted by the plain recursion, counts written back to
// back. The reference for the speed of brickpaths on small counts.
#include <iostream>

#include "support/plain_recursion.hpp"

int main() {
    brickpaths::BoardParameters p;
    for (int query = 1; query <= 20; ++query) {
        std::cin >> p.n >> p.m >> p.a >> p.b >> p.c >> p.d;
        std::cout << brickpaths::testing::plain_recursion_f(p, p.a, p.b);
    }
    return 0;
}
