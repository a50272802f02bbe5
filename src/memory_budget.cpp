#include "memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include <gmp.h>

#include "cgroups.hpp"

namespace brickpaths {

namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

std::size_t page_size() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::size_t>(pages) * page_size() : unlimited;
}

// Field `index` (0: the whole address space, 5: data and stack) of
// /proc/self/statm, in bytes; 0 when it cannot be read.
std::size_t mapped_bytes(int index) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    for (int i = 0; i <= index && statm >> pages; ++i) {
    }
    return statm ? pages * page_size() : 0;
}

// A resource limit less what already counts against it.
std::size_t rlimit_room(int resource, int statm_index) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = mapped_bytes(statm_index);
    return cap > used ? cap - used : 0;
}

// A number of bytes from a cgroup file; unlimited for "max" or no file.
std::size_t read_limit(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return unlimited;
    }
    return static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
}

// The room left under the cgroup at `path` and each one above it: its
// limit less what it already uses.
std::size_t cgroup_room(const std::string& root, const std::string& path, const char* limit_file,
                        const char* usage_file) {
    std::size_t least = unlimited;
    for_each_cgroup_up(root, path, [&](const std::string& dir) {
        const std::size_t limit = read_limit(dir + "/" + limit_file);
        if (limit == unlimited) return;
        std::size_t used = read_limit(dir + "/" + usage_file);
        if (used == unlimited) used = 0;
        least = std::min(least, limit > used ? limit - used : 0);
    });
    return least;
}

// The room left under this process's cgroups, v2 or v1.
std::size_t cgroup_limit() {
    const CgroupPaths paths = own_cgroups();
    std::size_t least = unlimited;
    if (paths.unified) {
        least = std::min(least, cgroup_room("/sys/fs/cgroup", *paths.unified, "memory.max", "memory.current"));
    }
    if (paths.memory_v1) {
        least = std::min(least, cgroup_room("/sys/fs/cgroup/memory", *paths.memory_v1,
                                            "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
    return least;
}

void* allocate(std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* reallocate(void* block, std::size_t, std::size_t bytes) {
    void* moved = std::realloc(block, bytes);
    if (moved == nullptr) throw std::bad_alloc();
    return moved;
}

void release(void* block, std::size_t) { std::free(block); }

}  // namespace

std::size_t memory_budget() {
    static const std::size_t bytes =
        std::min({physical_memory(), rlimit_room(RLIMIT_AS, 0), rlimit_room(RLIMIT_DATA, 5),
                  cgroup_limit()});
    return bytes;
}

void refuse_if_rows_cannot_fit(std::size_t count, std::size_t size) {
    if (count > memory_budget() / 3 / size) throw std::bad_alloc();
}

void install_gmp_allocator() { mp_set_memory_functions(allocate, reallocate, release); }

}  // namespace brickpaths
