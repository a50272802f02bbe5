/*
 * Works out how many threads the process may keep busy from its affinity mask, the CPU quotas of
 * its cgroups and an environment variable. cgroup_cpu_quota() walks the cgroup directories and
 * keeps the tightest quota; cpus_available() hands that and the affinity count to
 * threads_allowed(), and this_process() applies the same rule again to that result and the
 * variable's text. Both results sit in function-local statics, so each is worked out once, by its
 * first caller, and read from there afterwards.
 */
#include "machine/thread_count.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "machine/cgroups.hpp"

namespace brickpaths {

namespace detail {

namespace {

// Trailing spaces and newlines are dropped, then the whole text must be one number: "max", "12x",
// an empty text or a value past 64 bits gives nothing.
std::optional<long long> integer_of(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty value means no limit, so it gives way to the other.
std::optional<double> tighter(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The tightest quota on `path` and every cgroup above it below `root`.
template <class Reader>
std::optional<double> tightest_up(const std::string& root, const std::string& path, Reader read) {
    std::optional<double> quota;
    for_each_cgroup_up(root, path,
                       [&](const std::string& dir) { quota = tighter(quota, read(dir)); });
    return quota;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const CgroupRoots& roots) {
    const CgroupPaths paths = own_cgroups(roots);
    std::optional<double> quota;
    if (paths.unified) {
        if (const std::optional<std::string> mount = unified_mount(roots)) {
            quota = tighter(quota, tightest_up(*mount, *paths.unified, [](const std::string& dir) {
                                const auto line = first_line_of(dir + "/cpu.max");
                                return line ? cpus_of_cpu_max(*line) : std::nullopt;
                            }));
        }
    }
    if (paths.cpu_v1) {
        // The v1 controller may be mounted under either name; both are tried and the tighter
        // result counts.
        for (const std::string& mount : {roots.mount + "/cpu", roots.mount + "/cpu,cpuacct"}) {
            quota = tighter(quota, tightest_up(mount, *paths.cpu_v1, [](const std::string& dir) {
                                const auto q = first_line_of(dir + "/cpu.cfs_quota_us");
                                const auto period = first_line_of(dir + "/cpu.cfs_period_us");
                                return q && period ? cpus_of_cfs(*q, *period) : std::nullopt;
                            }));
        }
    }
    return quota;
}

namespace {

unsigned affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed call counts as one CPU, so the result is at least 1 either way.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

std::optional<double> cpus_of_cpu_max(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = integer_of(line.substr(0, space));
    const auto period = integer_of(line.substr(space + 1));
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;  // "max" fails here
    // For "150000 100000" this gives 1.5 CPUs.
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> cpus_of_cfs(std::string_view quota_text, std::string_view period_text) {
    const auto quota = integer_of(quota_text);
    const auto period = integer_of(period_text);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

ThreadsAllowed threads_allowed(unsigned affinity, std::optional<double> quota_cpus,
                               const char* setting_text) {
    unsigned cpus = std::max(1u, affinity);
    if (quota_cpus) {
        // Rounded up and at least 1: a quota of 2.5 on 8 CPUs gives 3, one of 0.3 gives 1. The
        // comparison is made in doubles so that only a value below cpus is cast, and a huge quota
        // cannot overflow unsigned.
        const double allowed = std::max(1.0, std::ceil(*quota_cpus));
        if (allowed < cpus) cpus = static_cast<unsigned>(allowed);
    }
    if (setting_text == nullptr) return {cpus, {}};
    const std::string threads = std::to_string(cpus) + (cpus == 1 ? " thread" : " threads");
    const std::string named = std::string("BRICKPATHS_THREADS=\"") + setting_text + "\"";
    // Digits alone, read with saturation: a count past 64 bits is still more
    // than the CPUs, not "not a number".
    const std::string_view text = setting_text;
    unsigned long long value = 0;
    const bool digits =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    // With value held at 2^32, the next step is at most 10 * 2^32 + 9, far inside 64 bits, and
    // 2^32 is still more than cpus can hold. Text that is not all digits skips the loop and leaves
    // 0.
    for (const char digit : digits ? text : std::string_view{}) {
        value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(digit - '0'),
                                             1ULL << 32);
    }
    // Zero covers "0", "000", an empty setting and text with any other character, such as "-2".
    if (value == 0) {
        return {cpus, named + " is not a positive integer: using " + threads +
                          ", one a CPU this process may run on"};
    }
    if (value > cpus) {
        return {cpus, named + " is more than the " + std::to_string(cpus) +
                          (cpus == 1 ? " CPU" : " CPUs") + " this process may run on: using " +
                          threads};
    }
    return {static_cast<unsigned>(value), {}};
}

}  // namespace detail

namespace {

// The CPUs are counted once (cpus_available), the setting held against them.
const detail::ThreadsAllowed& this_process() {
    // No quota is passed, as cpus_available() has already applied it.
    static const detail::ThreadsAllowed allowed =
        detail::threads_allowed(cpus_available(), std::nullopt, std::getenv("BRICKPATHS_THREADS"));
    return allowed;
}

}  // namespace

unsigned available_threads() { return this_process().threads; }

std::string thread_setting_note() {
    // Unset, it needs no note, nor the CPUs counted for one.
    if (std::getenv("BRICKPATHS_THREADS") == nullptr) return {};
    return this_process().note;
}

unsigned cpus_available() {
    // The null setting keeps the variable out of this count.
    static const unsigned cpus =
        detail::threads_allowed(detail::affinity_cpus(), detail::cgroup_cpu_quota(), nullptr)
            .threads;
    return cpus;
}

}  // namespace brickpaths
