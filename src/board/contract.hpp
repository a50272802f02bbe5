// Preconditions that matter, checked where a check costs nothing in the
// release build: BRICKPATHS_EXPECTS(condition) writes the condition and
// where it failed to standard error and aborts in the Debug and sanitizer
// builds (BRICKPATHS_CHECKED, which CI's sanitizer runs build), and is not
// evaluated otherwise.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace brickpaths::detail {

[[noreturn]] inline void broken_contract(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken contract: %s\n", file, line, condition);
    std::abort();
}

}  // namespace brickpaths::detail

#ifdef BRICKPATHS_CHECKED
#define BRICKPATHS_EXPECTS(condition)   \
    ((condition) ? static_cast<void>(0) \
                 : ::brickpaths::detail::broken_contract(#condition, __FILE__, __LINE__))
#else
#define BRICKPATHS_EXPECTS(condition) static_cast<void>(sizeof(condition))
#endif
