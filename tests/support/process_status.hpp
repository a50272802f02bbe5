// A field of this process's /proc/self/status (VmSize, VmPeak, ...), which
// the kernel gives in KiB, in bytes; 0 where there is no such field.
#pragma once

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

namespace brickpaths::testing {

inline std::size_t status_bytes(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name)) return std::stoull(line.substr(std::strlen(name))) * 1024;
    }
    return 0;
}

}  // namespace brickpaths::testing
