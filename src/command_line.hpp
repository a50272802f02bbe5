// What the program's arguments ask for: the 20 counts (no arguments), the
// usage text, or the version. Two options do not need an option library.
#pragma once

#include <span>
#include <string>

namespace brickpaths {

enum class Request {
    count,    // no arguments: read the queries from standard input
    help,     // --help or -h
    version,  // --version
    misuse,   // anything else: a usage error
};

struct CommandLine {
    Request request = Request::count;
    std::string offending;  // the first argument not understood, for misuse
};

// What `arguments` (argv without argv[0]) ask for. Exactly one of --help, -h
// or --version is understood; every other argument or combination (a file
// name, "-", "--", an unknown option, a second argument) is misuse, naming
// the first argument that cannot be taken.
// Time: O(total length of the arguments). Memory: O(1) beyond the result.
// Status: table-tested in process and end to end through the built program.
CommandLine parse_command_line(std::span<const char* const> arguments);

// The usage text --help writes: synopsis, input, output, exit statuses and
// environment, each line under 80 columns.
// Time, Memory: O(1). Status: end-to-end tested for its sections.
std::string usage_text();

// "brickpaths <version>\n", the version of the CMake project.
// Time, Memory: O(1). Status: end-to-end tested.
std::string version_text();

// Runs the whole program for `arguments` on the given descriptors: the 20
// counts, the usage text, the version, or one line on error_fd for misuse.
// Returns the exit status: that of run_queries for the counts; 0 when the
// text was written, 1 when output_fd could not take it; 2 for misuse, with
// nothing read from input_fd.
// Time, Memory: those of run_queries, or O(1).
// Status: end-to-end tested with a table of argument lists, and with
//         standard output closed and on /dev/full.
int run_command_line(std::span<const char* const> arguments, int input_fd, int output_fd,
                     int error_fd);

}  // namespace brickpaths
