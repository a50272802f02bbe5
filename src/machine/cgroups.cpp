/*
 * Finds this process's cgroups and reads single values from small text files. own_cgroups splits
 * the process's list into paths, and unified_mount tells which directory the v2 path hangs below.
 * number_in_file parses what first_line_of returns, while keyed_number_in_file scans a buffer of
 * its own. A file that cannot be opened and text that is no whole number both come back as
 * nullopt, so a caller cannot tell them apart.
 */
#include "machine/cgroups.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace brickpaths {

CgroupPaths own_cgroups(const CgroupRoots& roots) {
    CgroupPaths paths;
    std::ifstream file(roots.self);
    for (std::string line; std::getline(file, line);) {
        // "0::/path" (v2) or "N:controller,...:/path" (v1).
        const auto first = line.find(':');
        // Only the first two colons split the line, so a path may hold colons itself: "1:cpu:/a:b"
        // gives "/a:b".
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // Joined to the mount point, such a path would climb out of the hierarchy.
        if (path.find("..") != std::string::npos) continue;
        // On the v2 line the controller list is empty, so the loop below finds no names.
        if (line.compare(0, first, "0") == 0 && controllers.empty()) paths.unified = path;
        std::stringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');) {
            if (name == "memory") paths.memory_v1 = path;
            if (name == "cpu") paths.cpu_v1 = path;
        }
    }
    return paths;
}

std::optional<std::string> unified_mount(const CgroupRoots& roots) {
    for (const std::string& mount : {roots.mount, roots.mount + "/unified"}) {
        if (::access((mount + "/cgroup.controllers").c_str(), F_OK) == 0) return mount;
    }
    return std::nullopt;
}

std::optional<std::string> first_line_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[256];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got < 0) return std::nullopt;
    std::string line(text, static_cast<std::size_t>(got));
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

std::optional<unsigned long long> number_in_file(const std::string& path) {
    const std::optional<std::string> line = first_line_of(path);
    if (!line || line->empty()) return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
    // from_chars stops at the first character that is no digit, so "12 kB" parses as 12 and is
    // refused here for its rest.
    if (error != std::errc{} || end != line->data() + line->size()) return std::nullopt;
    return value;
}

std::optional<unsigned long long> keyed_number_in_file(const std::string& path,
                                                       std::string_view key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[8192];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    const std::string_view all(text, static_cast<std::size_t>(got));
    for (std::size_t start = 0; start < all.size();) {
        // A last line without a break gives npos, which min turns into the buffer's end.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        // The space must follow at once: key "file" does not match "file_mapped 12". The size test
        // comes first so that key.size() is a valid index.
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ')
            continue;
        unsigned long long value = 0;
        const char* first = line.data() + key.size() + 1;
        const auto [last, error] = std::from_chars(first, line.data() + line.size(), value);
        if (error != std::errc{} || last != line.data() + line.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace brickpaths
