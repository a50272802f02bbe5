// Where this process sits in the cgroup hierarchies, for the limits that the
// memory budget and the thread count read there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brickpaths {

// Where the cgroup files are read: the process's own list
// (/proc/self/cgroup) and the hierarchies' mount point (/sys/fs/cgroup);
// tests point them at a tree of their own.
struct CgroupRoots {
    std::string self = "/proc/self/cgroup";
    std::string mount = "/sys/fs/cgroup";
};

// This process's cgroup paths from roots.self: the v2 path (the "0::"
// line) and the v1 paths of the memory and cpu controllers; each absent
// where the process is in no such hierarchy.
// Time: one small file read. Memory: the paths.
// Status: CgroupFiles.LimitsAreReadFromV1V2AndHybridTrees.
struct CgroupPaths {
    std::optional<std::string> unified;
    std::optional<std::string> memory_v1;
    std::optional<std::string> cpu_v1;
};
CgroupPaths own_cgroups(const CgroupRoots& roots = {});

// Where the v2 hierarchy is mounted: roots.mount itself, or on a hybrid
// host (v1 controllers beside it) roots.mount/unified; nothing without one.
// Time: two stat calls. Memory: the path.
// Status: CgroupFiles.LimitsAreReadFromV1V2AndHybridTrees.
std::optional<std::string> unified_mount(const CgroupRoots& roots = {});

// The first line of a small file (a cgroup's or /proc's), without its line
// break, read with one system call; nothing when it cannot be read.
// Time: one open and one read, a few microseconds. Memory: the line.
// Status: through the readers of the budget's and the thread count's tests
//         (CgroupFiles.KeyedNumbersAreFoundOnTheirLine).
std::optional<std::string> first_line_of(const std::string& path);

// The whole number that a file's first line holds ("max" and other text
// give nothing).
// Time, Memory: those of first_line_of. Status: as first_line_of
// (CgroupFiles.KeyedNumbersAreFoundOnTheirLine).
std::optional<unsigned long long> number_in_file(const std::string& path);

// The number after `key` and a space on a line of a small keyed file (a
// cgroup's memory.stat: "inactive_file 39792640"); nothing where no line
// has it or the file cannot be read.
// Time: one open and a read of up to 8 KiB. Memory: that much.
// Status: CgroupFiles.KeyedNumbersAreFoundOnTheirLine, and through the budget's tests.
std::optional<unsigned long long> keyed_number_in_file(const std::string& path,
                                                       std::string_view key);

// Calls visit(directory) for the cgroup at `path` below the hierarchy's
// mount point `root` and for each cgroup above it, up to the root: a limit
// set on a parent binds its children too, and usually only a parent has one.
template <class Visit>
void for_each_cgroup_up(const std::string& root, std::string path, Visit visit) {
    for (;;) {
        visit(root + path);
        if (path.empty() || path == "/") return;
        const auto slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace brickpaths
