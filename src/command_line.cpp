/*
 * Turns the program's arguments into a request and carries it out on the descriptors the caller
 * passes in. Parsing does no input or output, so it can be tested alone; run_command_line then
 * hands a count to run_queries or writes one of the two fixed texts. Its return value is the exit
 * status: 0 or 1 from writing a text, 2 for misuse, and whatever run_queries gives for a count.
 */
#include "command_line.hpp"

#include <string_view>

#include "driver.hpp"
#include "fd_io.hpp"

namespace brickpaths {

namespace {

// Writes `text` whole to fd; on failure says so on error_fd.
int write_text(std::string_view text, int output_fd, int error_fd) {
    FdOutput output(output_fd);
    output.append(text);
    // The flush decides the outcome, and error() is read only once it has failed.
    if (output.flush()) return 0;
    report(error_fd, "cannot write standard output: " + output.error());
    return 1;
}

// The argument as one printable line: bytes outside printable ASCII as \xHH.
std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        // Plain char may be signed, so a byte such as 0xC3 could be negative and index before the
        // table. As unsigned it gives 0xC3 >> 4 = 12 and 0xC3 & 0xF = 3, shown as \xC3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        }
    }
    return shown;
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> arguments) {
    // Must come before arguments[0] is read. The empty braces give the member defaults: a count,
    // with nothing offending.
    if (arguments.empty()) return {};
    const std::string_view first = arguments[0];
    if (arguments.size() == 1) {
        if (first == "--help" || first == "-h") return {Request::help, {}};
        if (first == "--version") return {Request::version, {}};
    }
    // Reached with one unknown argument or with two or more. A known first option can only be here
    // with a second argument, so arguments[1] exists: "--help x" names x, while "x --help" names x
    // as the first.
    const bool first_is_known = first == "--help" || first == "-h" || first == "--version";
    return {Request::misuse, std::string(first_is_known ? arguments[1] : arguments[0])};
}

std::string usage_text() {
    // The statuses listed here must stay in step with the values run_command_line returns.
    return "Usage: brickpaths [--help | --version] < QUERIES\n"
           "Counts the move sequences between two cells of a brick board, for 20 queries.\n"
           "\n"
           "Standard input: 120 integers separated by white space, six to a query,\n"
           "  n m a b c d   a board of n cells to an odd row, a start cell (a, b) and a\n"
           "                target cell (c, d), as (column, row); m is read, not used.\n"
           "  From a cell a move goes one cell right, or one row down to the left or\n"
           "  right neighbour below; a sequence stops at the target.\n"
           "Standard output: the 20 counts in decimal, back to back, with no separator\n"
           "  and no final line break. Each count is written before the next query is\n"
           "  read, so a caller may send one query and wait for its answer.\n"
           "Malformed input (an early end, a token that is not an integer, a number\n"
           "  outside 32 bits) ends the reading: the values held answer the remaining\n"
           "  queries and one line on standard error says what happened.\n"
           "\n"
           "Options:\n"
           "  -h, --help   write this text and exit\n"
           "  --version    write the name and version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  all 20 counts written (malformed input included)\n"
           "  1  input unreadable, output unwritable, a query refused (too large for\n"
           "     this machine's memory or a day's counting) or out of memory\n"
           "  2  usage error (any argument other than the options above)\n"
           "\n"
           "Environment:\n"
           "  BRICKPATHS_THREADS  how many threads one count may use (default: the\n"
           "                      CPUs this process may run on)\n"
           "\n"
           "See brickpaths(1) for the board, the limits and examples.\n";
}

// Adjacent literals are joined at compile time, so BRICKPATHS_VERSION has to expand to a string
// literal.
std::string version_text() { return "brickpaths " BRICKPATHS_VERSION "\n"; }

int run_command_line(std::span<const char* const> arguments, int input_fd, int output_fd,
                     int error_fd) {
    const CommandLine line = parse_command_line(arguments);
    switch (line.request) {
    case Request::count: return run_queries(input_fd, output_fd, error_fd);
    case Request::help: return write_text(usage_text(), output_fd, error_fd);
    case Request::version: return write_text(version_text(), output_fd, error_fd);
    // Leaves the switch for the report below, the one path that returns 2.
    case Request::misuse: break;
    }
    // Escaping keeps the message on one line even when the argument holds a line break, shown as
    // \x0A.
    report(error_fd, "unexpected argument \"" + printable(line.offending) +
                         "\": the queries come on standard input (see brickpaths --help)");
    return 2;
}

}  // namespace brickpaths
