// Decimal integers from a byte stream, read the way formatted extraction of a
// 32-bit int reads them, with enough kept to say what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brickpaths {

// `text` as a diagnostic shows it on one line: printable ASCII as is, every
// other byte as \xHH (upper-case hex).
// Time, Memory: O(text's length).
// Status: through NumberReader's and the command line's complaints
//         (NumberReader.ReadsAsFormattedExtraction, CommandLine.EachArgumentListGetsItsAnswer).
std::string printable(std::string_view text);

class NumberReader {
public:
    // Fills the buffer with the next input bytes and returns how many; 0 means
    // there is no more input (its end, or a failure its owner reports).
    using Refill = std::function<std::size_t(std::span<char>)>;

    enum class Status { ok, end_of_input, not_an_integer, out_of_range };

    // The most bytes of an offending token that offending_text() shows.
    static constexpr std::size_t shown_bytes = 20;

    explicit NumberReader(Refill refill) : refill_(std::move(refill)) {}

    // Skips white space (space, \t, \n, \v, \f, \r), then takes an optional
    // + or - and the decimal digits that follow, up to the first byte that is
    // not a digit, and stores the number in value. When that fails:
    //   end_of_input    only white space was left; value is unchanged;
    //   not_an_integer  no digit after the optional sign; value becomes 0;
    //   out_of_range    the number lies outside int32; value becomes the
    //                   nearest of INT32_MIN and INT32_MAX.
    // Memory stays bounded however long a token is.
    Status read(std::int32_t& value);

    // After a failed read other than end_of_input: the token's first bytes,
    // with "..." appended when it went on, bytes outside printable ASCII shown
    // as \xHH.
    const std::string& offending_text() const { return offending_; }

private:
    int peek();  // the next byte as 0..255, or -1 when the input is over
    void take() { ++pos_; }
    void keep_rest_of_token(std::string& token);

    Refill refill_;
    // On the heap: the reader lives on the stack of a program that must
    // run under a small RLIMIT_STACK.
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool input_over_ = false;
    std::string offending_;
};

}  // namespace brickpaths
