// What the program's arguments ask for: the 20 counts (with the options that
// shape how they are written), the usage text, or the version.
#pragma once

#include <span>
#include <string>

#include "app/driver.hpp"

namespace brickpaths {

enum class Request {
    count,    // read the queries from standard input
    help,     // --help or -h
    version,  // --version
    misuse,   // anything else: a usage error
};

struct CommandLine {
    Request request = Request::count;
    RunOptions options;     // for count
    std::string complaint;  // for misuse: the line to report, without "brickpaths: "
};

// What `arguments` (argv without argv[0]) ask for, by getopt_long's rules
// (an option's value in the same argument or the next, short options
// bundled, long ones abbreviated while unambiguous), options only: no
// argument that is not an option is taken, not even "-" or "--". --help, -h
// and --version stand alone. For misuse, the complaint names the first
// argument that cannot be taken, or the option whose value is missing or
// unusable and why.
// Time: O(total length of the arguments). Memory: O(1) beyond the result.
// Status: end to end through the built program, tables of argument lists:
//         CommandLine.EachArgumentListGetsItsAnswer and
//         CommandLine.OptionValuesAreValidated.
CommandLine parse_command_line(std::span<const char* const> arguments);

// The usage text --help writes: synopsis, input, output, options, exit
// statuses and environment, each line under 80 columns.
// Time, Memory: O(1).
// Status: CommandLine.UsageTextCoversStatusesAndEnvironment.
std::string usage_text();

// "brickpaths <version>" (the CMake project's version) and the licence: the
// version alone on the first line.
// Time, Memory: O(1). Status: CommandLine.EachArgumentListGetsItsAnswer and
//         the install test (InstallPutsProgramAndManualPage).
std::string version_text();

// Runs the whole program for `arguments` on the given descriptors: the 20
// counts, the usage text, the version, or one line on error_fd for misuse.
// Returns the exit status: that of run_queries for the counts; 0 when the
// text was written, 1 when output_fd could not take it; 2 for misuse, with
// nothing read from input_fd.
// Time, Memory: those of run_queries, or O(1).
// Status: end-to-end tested with a table of argument lists, and with
//         standard output closed and on /dev/full
//         (CommandLine.EachArgumentListGetsItsAnswer, CommandLine.UnwritableTextIsAFailure).
int run_command_line(std::span<const char* const> arguments, int input_fd, int output_fd,
                     int error_fd);

}  // namespace brickpaths
