/*
 * Turns the program's arguments into a CommandLine and acts on it: count, print the help or
 * version text, or complain. parse_command_line() walks the arguments with getopt_long, hands each
 * value to a small parser that returns nothing for a bad one, and stops at the first mistake with
 * a CommandLine whose request is misuse. run_command_line() then makes the one switch over the
 * request and returns the exit status. Parsing itself writes nothing, but it uses getopt's global
 * variables, so two calls must not run at the same time.
 */
#include "app/command_line.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "app/fd_io.hpp"
#include "app/number_reader.hpp"

namespace brickpaths {

namespace {

// Writes `text` whole to fd; on failure says so on error_fd.
int write_text(std::string_view text, int output_fd, int error_fd) {
    // The text counts as written only once flush() succeeds. The value returned here becomes the
    // exit status in run_command_line().
    FdOutput output(output_fd);
    output.append(text);
    if (output.flush()) return 0;
    return report_output_failure(output, error_fd);
}

constexpr char see_help[] = " (see brickpaths --help)";

// Every usage error ends up here. The options keep their defaults, and run_command_line() prints
// the complaint and exits with 2.
CommandLine misuse(std::string complaint) {
    CommandLine line;
    line.request = Request::misuse;
    line.complaint = std::move(complaint);
    return line;
}

CommandLine unexpected(std::string_view argument) {
    return misuse("unexpected argument \"" + printable(argument) +
                  "\": the queries come on standard input" + see_help);
}

// The most threads --threads takes, as for BRICKPATHS_THREADS.
constexpr unsigned most_threads = 4096;

// A whole decimal number made of digits only, or nothing past `most`.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t most) {
    // The digit test refuses signs, spaces and an empty text before any conversion. Leading zeros
    // pass: "007" is 7. A number too long for 64 bits comes back from from_chars as an error, so
    // it is refused like one past `most`.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > most) return {};
    return value;
}

// --threads: 1 to most_threads.
std::optional<unsigned> thread_count_of(std::string_view text) {
    // Zero is refused rather than read as "choose for me". The cast cannot lose anything, as the
    // value is at most 4096.
    const auto value = whole_number(text, most_threads);
    if (!value || *value == 0) return {};
    return static_cast<unsigned>(*value);
}

// --max-memory: bytes, or K, M or G (KiB, MiB, GiB; either case) of them;
// at least 1 byte, at most what a size_t holds.
std::optional<std::size_t> memory_size_of(std::string_view text) {
    // The suffix becomes a left shift: "2G" gives shift 30 and value 2, so 2 << 30 = 2147483648
    // bytes. A suffix alone, such as "K", leaves an empty text, which whole_number() refuses.
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k': shift = 10; break;
        case 'M':
        case 'm': shift = 20; break;
        case 'G':
        case 'g': shift = 30; break;
        default: break;
        }
    }
    if (shift != 0) text.remove_suffix(1);
    // The limit is shifted down before the value is shifted up, so the product cannot overflow a
    // size_t. With a 64-bit size_t and "G", the largest number taken is 2^34 - 1.
    const std::uint64_t most = std::numeric_limits<std::size_t>::max() >> shift;
    const auto value = whole_number(text, most);
    if (!value || *value == 0) return {};
    return static_cast<std::size_t>(*value << shift);
}

// --max-time: a number of seconds, or of minutes, hours or days (90s, 30m,
// 6h, 3d; 1.5h), more than 0; or "none": no limit.
std::optional<double> duration_of(std::string_view text) {
    // "none" has to be tested before the digits, which it would fail. Infinity then stands for it,
    // being greater than any finite time it is compared with.
    if (text == "none") return std::numeric_limits<double>::infinity();
    double unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: unit = 0; break;
        }
        // A unit of 0 marks a last character that is no unit letter; it stays in the text, for the
        // digit test to judge, and the number is in seconds.
        if (unit != 0) {
            text.remove_suffix(1);
        } else {
            unit = 1;
        }
    }
    // Digits, with at most one point among them: from_chars alone would take
    // "1e3", "inf" and a sign.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits_only = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Digits are needed on both sides of a point, so ".5" and "5." are refused, and "1.2.3" fails
    // because its fraction "2.3" holds a point. At most 15 digits may stand before the point.
    if (whole.empty() || !digits_only(whole) || !digits_only(fraction) ||
        (point != std::string_view::npos && fraction.empty()) || whole.size() > 15) {
        return {};
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as !(value > 0), so "0" and "0.0" are refused. For "1.5h" the value is 1.5 and the
    // unit 3600, which gives 5400 seconds.
    if (error != std::errc{} || end != text.data() + text.size() || !(value > 0)) return {};
    return value * unit;
}

// An option given with --help or --version, which stand alone; a word
// that is not an option gets unexpected()'s words.
CommandLine not_alone(std::string_view alone, std::string_view other) {
    // A bundle that holds the option itself ("-hl") is named as it is.
    if (other.size() < 2 || other[0] != '-' || other == "--" || other == alone) {
        return unexpected(other);
    }
    return misuse("option " + printable(alone) + " stands alone: \"" + printable(other) +
                  "\" cannot be given with it" + see_help);
}

// The option is named in its long form by the caller, so a bad value after -j is reported as one
// for --threads.
CommandLine bad_value(std::string_view value, const char* option, const char* wanted) {
    return misuse("bad value \"" + printable(value) + "\" for " + option + ": " + wanted +
                  see_help);
}

// --queries: 1 to 10^15 queries, or "all" (0): until the input ends.
std::optional<std::int64_t> query_count_of(std::string_view text) {
    // 0 is the internal mark for "all", so a typed "0" is refused below and cannot be mistaken for
    // it.
    if (text == "all") return 0;
    const auto value = whole_number(text, 1000000000000000);
    if (!value || *value == 0) return {};
    return static_cast<std::int64_t>(*value);
}

// getopt_long's codes for the options that have no short form.
enum LongOnly : int {
    // Starting at 256 keeps these codes above every character, so none can equal a short option's
    // letter, or the ':' and '?' that getopt_long returns for errors.
    version_option = 256,
    max_memory_option,
    plan_option,
    progress_option,
    no_progress_option,
    queries_option,
    max_time_option,
    checkpoint_option
};

// With a null third field getopt_long returns the fourth, so --lines and -l arrive as the same
// code and share one case. The row of zeros ends the table for getopt_long and for
// options_abbreviated(). A new option needs a row here, a case in parse_command_line() and an
// entry in usage_text().
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {"lines", no_argument, nullptr, 'l'},
    {"plan", no_argument, nullptr, plan_option},
    {"progress", no_argument, nullptr, progress_option},
    {"no-progress", no_argument, nullptr, no_progress_option},
    {"threads", required_argument, nullptr, 'j'},
    {"max-memory", required_argument, nullptr, max_memory_option},
    {"max-time", required_argument, nullptr, max_time_option},
    {"checkpoint", required_argument, nullptr, checkpoint_option},
    {"queries", required_argument, nullptr, queries_option},
    {nullptr, 0, nullptr, 0},
};

// The long options that `argument` ("--p", "--pro=1") abbreviates, where it
// is not one of them whole: getopt_long takes an abbreviation that only one
// option begins with, and refuses the others without saying why.
std::vector<std::string_view> options_abbreviated(std::string_view argument) {
    std::vector<std::string_view> matches;
    if (!argument.starts_with("--")) return matches;
    argument.remove_prefix(2);
    // The part from '=' on is the value and is cut off first: "--pro=1" is looked up as "pro" and
    // matches progress alone, while "--p" matches both plan and progress.
    argument = argument.substr(0, argument.find('='));
    if (argument.empty()) return matches;
    for (const option& each : long_options) {
        if (each.name == nullptr) break;
        const std::string_view name = each.name;
        // A whole name is no abbreviation, so matches found before it are dropped. It can still
        // come here through an error of another kind, such as "--lines=1", a value given to an
        // option that takes none.
        if (name == argument) return {};
        if (name.starts_with(argument)) matches.push_back(name);
    }
    return matches;
}

// '+': stop at the first argument that is not an option (none is taken);
// ':': report a missing value apart from an unknown option.
constexpr char short_options[] = "+:hlj:";

}  // namespace

CommandLine parse_command_line(std::span<const char* const> arguments) {
    // getopt_long wants argc, argv as main has them and never writes through
    // them in '+' mode; it keeps its place in globals, reset here.
    std::vector<char*> argv{const_cast<char*>("brickpaths")};
    // Only the pointers are copied, so the caller's strings must stay alive throughout the parse.
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);
    // Silences getopt_long's own messages, as the complaint travels in the CommandLine instead.
    // Setting optind to 0 rather than 1 makes glibc start afresh, forgetting any place it held
    // inside a bundle from an earlier call.
    opterr = 0;
    optind = 0;

    CommandLine line;
    bool alone = false;   // --help or --version was taken
    bool others = false;  // and any other option
    for (;;) {
        // The argument getopt_long takes next (a bundle of short options
        // stays this one until its last letter).
        const auto at = static_cast<std::size_t>(std::max(optind, 1));
        // The index had to be read before this call, which moves optind on: for "--threads 4" it
        // steps over both words, while `at` still names "--threads" for the complaints below.
        const int code = getopt_long(argc, argv.data(), short_options, long_options, nullptr);
        // Returned at the end of the arguments, at "--" and, because of the '+', at the first word
        // that is not an option. The tests after the loop tell these apart.
        if (code == -1) break;
        const std::string_view current = argv[at];
        switch (code) {
        case 'h':
        case version_option:
            // Help and version stand alone: with anything else, the argument
            // after them, or they themselves, cannot be taken.
            if (argc > 2 && at == 1) return not_alone(current, argv[2]);
            // Here another argument came first: "--lines --help" complains that "--lines" cannot
            // be given with "--help".
            if (argc > 2) return not_alone(current, argv[1]);
            // Reached with a single argument, so the other option sits in the same bundle: "-lh"
            // is refused whole.
            if (others) return unexpected(current);
            line.request = code == 'h' ? Request::help : Request::version;
            alone = true;
            // Skips the checks after the switch, which are for the other options, so `others`
            // stays false.
            continue;
        // Settings are simply overwritten, so the last one given wins: "--progress --no-progress"
        // ends as never, and "-j2 -j4" as 4 threads.
        case 'l': line.options.lines = true; break;
        case plan_option: line.options.plan = true; break;
        case progress_option: line.options.progress = ProgressShown::always; break;
        case no_progress_option: line.options.progress = ProgressShown::never; break;
        case 'j':
            // A good value leaves the switch by the inner break; a refused one goes on to the
            // return below. The cases for the other options with values have the same shape.
            if (const auto threads = thread_count_of(optarg)) {
                line.options.machine.threads = *threads;
                break;
            }
            return bad_value(optarg, "--threads", "a whole number of threads from 1 to 4096");
        case max_memory_option:
            if (const auto bytes = memory_size_of(optarg)) {
                line.options.machine.max_bytes = *bytes;
                break;
            }
            return bad_value(optarg, "--max-memory",
                             "a whole number of bytes, or of K, M or G (KiB, MiB, GiB)");
        case max_time_option:
            if (const auto seconds = duration_of(optarg)) {
                line.options.machine.max_seconds = *seconds;
                break;
            }
            return bad_value(optarg, "--max-time",
                             "a number of seconds, or of minutes, hours or days (90s, 30m, 6h, "
                             "3d), or none");
        case checkpoint_option:
            // getopt_long accepts an empty value, as in "--checkpoint=", so it has to be refused
            // here.
            if (*optarg != '\0') {
                line.options.checkpoint = optarg;
                break;
            }
            return bad_value(optarg, "--checkpoint", "a directory");
        case queries_option:
            if (const auto queries = query_count_of(optarg)) {
                line.options.queries = *queries;
                break;
            }
            return bad_value(optarg, "--queries", "a whole number of queries from 1, or all");
        case ':': return misuse("option " + printable(current) + " needs a value" + see_help);
        default:
            // getopt_long gives one code for an unknown option and an ambiguous one, so the names
            // are searched again. Two matches or more make it ambiguous: "--max" lists
            // --max-memory and --max-time. Otherwise the argument is called unexpected.
            if (const std::vector<std::string_view> matches = options_abbreviated(current);
                matches.size() > 1) {
                std::string names;
                for (const std::string_view name : matches) {
                    names += (names.empty() ? "--" : ", --") + std::string(name);
                }
                return misuse("option " + printable(current) + " is ambiguous: " + names +
                              see_help);
            }
            return unexpected(current);
        }
        // After a help or version option was accepted there is only one argument, so this is a
        // later letter of its bundle. For "-hl" both names passed are "-hl", and not_alone()
        // reports it as unexpected.
        if (alone) return not_alone(argv[1], current);
        others = true;
    }
    // "--" ends getopt_long's options; there is nothing to follow them.
    if (optind > 1 && std::string_view(argv[static_cast<std::size_t>(optind - 1)]) == "--") {
        return unexpected("--");
    }
    // What is left is a plain word, at which the '+' made getopt_long stop. Options after it have
    // not been looked at.
    if (optind < argc) return unexpected(argv[static_cast<std::size_t>(optind)]);
    return line;
}

std::string usage_text() {
    // Kept by hand beside the parser: suffixes, defaults and exit statuses named here must be
    // changed along with the code that carries them out.
    return "Usage: brickpaths [OPTION...] < QUERIES\n"
           "       brickpaths --help | --version\n"
           "Counts the move sequences between two cells of a brick board, for 20 queries\n"
           "(or as many as --queries says).\n"
           "\n"
           "Standard input: integers separated by white space, six to a query,\n"
           "  n m a b c d   a board of n cells to an odd row, a start cell (a, b) and a\n"
           "                target cell (c, d), as (column, row); m is read, not used.\n"
           "  From a cell a move goes one cell right, or one row down to the left or\n"
           "  right neighbour below; a sequence stops at the target.\n"
           "Standard output: the counts in decimal, back to back, with no separator\n"
           "  and no final line break. Each count is written before the next query is\n"
           "  read, so a caller may send one query and wait for its answer.\n"
           "Malformed input (an early end, a token that is not an integer, a number\n"
           "  outside 32 bits) ends the reading: the values held answer the remaining\n"
           "  queries and one line on standard error says what happened.\n"
           "\n"
           "Options:\n"
           "  -l, --lines          write each count on a line of its own\n"
           "  --plan               count nothing: write for each query a line of how it\n"
           "                       would be counted (the method, its time on this\n"
           "                       machine's threads, its memory, the count's digits)\n"
           "                       or why it would be refused; exit 0\n"
           "  --progress           show how far a long count has got on standard error\n"
           "                       even when it is not a terminal (a line a second)\n"
           "  --no-progress        never show it (default: while it is a terminal)\n"
           "  -j, --threads N      let a count use at most N threads (default: the\n"
           "                       CPUs this process may run on, or BRICKPATHS_THREADS)\n"
           "  --max-memory SIZE    let a count use at most SIZE bytes, or K, M or G\n"
           "                       (default: what this process may use); neither\n"
           "                       this nor --threads raises what it may use\n"
           "  --max-time DURATION  refuse a count planned to take longer than DURATION:\n"
           "                       seconds, or 30m, 6h, 3d (minutes, hours, days), or\n"
           "                       none (default: 1d)\n"
           "  --checkpoint DIR     keep each finished part of a long count in a file of\n"
           "                       its query in DIR, so that the same command, run\n"
           "                       again after any stop, counts only the rest\n"
           "  --queries N|all      read N queries (default 20), or all until the input\n"
           "                       ends (an end between queries is then no error)\n"
           "  -h, --help           write this text and exit\n"
           "  --version            write the name, version and licence and exit\n"
           "\n"
           "Exit status:\n"
           "  0  every count written (malformed input included)\n"
           "  1  input unreadable, output unwritable, a query refused (too large for\n"
           "     this machine's memory or past --max-time), out of memory or failed\n"
           "  2  usage error (an argument that is not an option above, or a bad value)\n"
           "\n"
           "Environment:\n"
           "  BRICKPATHS_THREADS  how many threads one count may use (default: the\n"
           "                      CPUs this process may run on)\n"
           "\n"
           "See brickpaths(1) for the board, the limits and examples.\n";
}

std::string version_text() {
    // The two macros are joined to the text by the compiler, so each must expand to a string
    // literal.
    return "brickpaths " BRICKPATHS_VERSION
           "\n"
           "Licence: MIT <https://opensource.org/license/mit>; see " BRICKPATHS_COPYRIGHT_FILE
           ".\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

int run_command_line(std::span<const char* const> arguments, int input_fd, int output_fd,
                     int error_fd) {
    const CommandLine line = parse_command_line(arguments);
    // A misuse alone leaves the switch, so its complaint goes to error_fd, nothing is written to
    // output_fd and no query is read. The other requests return the status of what they ran.
    switch (line.request) {
    case Request::count: return run_queries(input_fd, output_fd, error_fd, line.options);
    case Request::help: return write_text(usage_text(), output_fd, error_fd);
    case Request::version: return write_text(version_text(), output_fd, error_fd);
    case Request::misuse: break;
    }
    report(error_fd, line.complaint);
    return 2;
}

}  // namespace brickpaths
