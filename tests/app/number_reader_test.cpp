/*
 * Checks how NumberReader turns a byte stream into 32-bit integers, as a table of inputs, each
 * with the reads it must give. reader_over serves a case's bytes in pieces, and the one test runs
 * each case through a fresh reader for a small and a large piece size. Each read is held to its
 * status and the value it leaves, and a failed one to the text it reports as well. A case's reads
 * share one reader, so each starts where the one before it stopped.
 */
#include "app/number_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace brickpaths {
namespace {

using Status = NumberReader::Status;

// A reader over fixed bytes, handed out `chunk` bytes per refill so that
// tokens split across refills are covered too.
NumberReader reader_over(std::string bytes, std::size_t chunk) {
    // The lambda owns the bytes and its position, so the source outlives this call. It is mutable
    // because each refill moves pos on.
    return NumberReader(
        [bytes = std::move(bytes), chunk, pos = std::size_t{0}](std::span<char> buffer) mutable {
            // The least of three limits: the piece size, the room in the buffer and the bytes
            // left. Once pos reaches the end this is 0, which is how the reader learns that the
            // input is over.
            const std::size_t n = std::min({chunk, buffer.size(), bytes.size() - pos});
            std::memcpy(buffer.data(), bytes.data() + pos, n);
            pos += n;
            return n;
        });
}

struct Read {
    Status status;
    std::int32_t value;
    std::string shown = {};  // offending_text() after a failed read
};

struct ReaderCase {
    std::string input;
    std::vector<Read> reads;  // in order; the value before each read is 77
    const char* why;
};

TEST(NumberReader, ReadsAsFormattedExtraction) {
    const std::string ten_million_digits(10'000'000, '9');
    // INT32_MIN is written -2147483647 - 1 because the minus is an operator and 2147483648 alone
    // does not fit a 32-bit int. The NUL case passes its length, since a string built from the
    // bare literal would stop at the NUL and be empty.
    const ReaderCase cases[] = {
        {"", {{Status::end_of_input, 77}}, "empty input leaves the value as it was"},
        {" \t\n\v\f\r", {{Status::end_of_input, 77}}, "only white space is the end"},
        {"1 22\n333",
         {{Status::ok, 1}, {Status::ok, 22}, {Status::ok, 333}, {Status::end_of_input, 77}},
         "numbers apart by any white space"},
        {"+5 -0 -7 0009",
         {{Status::ok, 5}, {Status::ok, 0}, {Status::ok, -7}, {Status::ok, 9}},
         "signs and leading zeros, always base 10"},
        {"2147483647 -2147483648",
         {{Status::ok, 2147483647}, {Status::ok, -2147483647 - 1}},
         "both ends of int32 are in range"},
        {"2147483648",
         {{Status::out_of_range, 2147483647, "2147483648"}},
         "one past INT32_MAX is clamped to it"},
        {"-2147483649",
         {{Status::out_of_range, -2147483647 - 1, "-2147483649"}},
         "one past INT32_MIN is clamped to it"},
        {ten_million_digits,
         {{Status::out_of_range, 2147483647, "99999999999999999999..."}},
         "a huge number is read through and shown cut short"},
        {std::string(10'000'000, '0') + "42", {{Status::ok, 42}}, "leading zeros of any length"},
        {"12abc",
         {{Status::ok, 12}, {Status::not_an_integer, 0, "abc"}},
         "a number ends at the first byte that cannot continue it"},
        {"0x1A", {{Status::ok, 0}, {Status::not_an_integer, 0, "x1A"}}, "no hexadecimal"},
        {"-", {{Status::not_an_integer, 0, "-"}}, "a sign alone is no number"},
        {"- 5", {{Status::not_an_integer, 0, "-"}}, "nor a sign apart from its digits"},
        {"+-5", {{Status::not_an_integer, 0, "+-5"}}, "one sign only"},
        {std::string("\0 1", 3), {{Status::not_an_integer, 0, "\\x00"}}, "NUL is not white space"},
        {"\xC3\xA9",
         {{Status::not_an_integer, 0, "\\xC3\\xA9"}},
         "bytes past ASCII are shown escaped"},
        {"abcdefghijklmnopqrstuvwxyz",
         {{Status::not_an_integer, 0, "abcdefghijklmnopqrst..."}},
         "a long token is cut short"},
        {"abcdefghijklmnopqrst",
         {{Status::not_an_integer, 0, "abcdefghijklmnopqrst"}},
         "a token of exactly the shown length is not marked as cut"},
    };
    for (const ReaderCase& c : cases) {
        // One byte at a time splits every longer token; at 1048576 bytes a piece the short inputs
        // can arrive whole, while ten million digits still take at least ten refills.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
            NumberReader reader = reader_over(c.input, chunk);
            for (std::size_t i = 0; i < c.reads.size(); ++i) {
                const Read& want = c.reads[i];
                // No row expects a parsed 77, so finding it afterwards means the read left the
                // value alone.
                std::int32_t value = 77;
                const Status got = reader.read(value);
                const std::string where = std::string(c.why) + ", read " + std::to_string(i + 1) +
                                          ", chunk " + std::to_string(chunk);
                EXPECT_EQ(got, want.status) << where;
                EXPECT_EQ(value, want.value) << where;
                if (got != Status::ok && got != Status::end_of_input) {
                    EXPECT_EQ(reader.offending_text(), want.shown) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brickpaths
