// The driver in this process, with a counter that fails: every way a count
// can fail ends the run as a refusal does.
#include "app/driver.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace brickpaths {
namespace {

int file_holding(const std::string& text) {
    const int fd = ::memfd_create("driver-test", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string text(1 << 12, '\0');
    ::lseek(fd, 0, SEEK_SET);
    const ssize_t got = ::read(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(fd);
    return text;
}

// Counts 4 for every board but n = 7, where it fails as `failure` says.
int failure = 0;
Counted failing_count(const BoardParameters& p, const Progress&, const MachineSettings&) {
    if (p.n != 7) return {4};
    switch (failure) {
    case 0: throw std::logic_error("a broken invariant");
    case 1:
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "a thread");
    default: throw 42;
    }
}

TEST(Driver, AnyFailureOfACountEndsTheRunLikeARefusal) {
    struct Case {
        int failure;
        std::string err;
    };
    const Case cases[] = {
        {0, "brickpaths: query 2 failed: a broken invariant\n"},
        {1, "brickpaths: query 2 failed: a thread: Resource temporarily unavailable\n"},
        {2, "brickpaths: query 2 failed\n"},
    };
    for (const Case& c : cases) {
        failure = c.failure;
        const int in = file_holding("3 0 1 1 2 2 7 0 1 1 2 2 3 0 1 1 2 2");
        const int out = file_holding("");
        const int err = file_holding("");
        EXPECT_EQ(run_queries(in, out, err, {}, failing_count), 1) << c.err;
        EXPECT_EQ(contents(out), "4") << "the answer before it stands: " << c.err;
        EXPECT_EQ(contents(err), c.err);
        ::close(in);
    }
}

}  // namespace
}  // namespace brickpaths
