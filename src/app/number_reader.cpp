#include "app/number_reader.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace brickpaths {

namespace {

bool is_space(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }

// A token as a diagnostic shows it: its first shown_bytes bytes, printable,
// and "..." when it went on.
std::string shown(const std::string& token) {
    std::string text = printable(std::string_view(token).substr(0, NumberReader::shown_bytes));
    if (token.size() > NumberReader::shown_bytes) text += "...";
    return text;
}

}  // namespace

std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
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

int NumberReader::peek() {
    if (pos_ == end_ && !input_over_) {
        pos_ = 0;
        end_ = refill_(buffer_);
        input_over_ = end_ == 0;
    }
    return pos_ < end_ ? static_cast<unsigned char>(buffer_[pos_]) : -1;
}

// Takes the rest of the current token into `token`, up to one byte past what
// is shown, so that shown() can tell whether it was cut.
void NumberReader::keep_rest_of_token(std::string& token) {
    for (int ch = peek(); ch >= 0 && !is_space(ch) && token.size() <= shown_bytes; ch = peek()) {
        token.push_back(static_cast<char>(ch));
        take();
    }
}

NumberReader::Status NumberReader::read(std::int32_t& value) {
    int ch = peek();
    while (is_space(ch)) {
        take();
        ch = peek();
    }
    if (ch < 0) return Status::end_of_input;

    std::string token;
    const bool negative = ch == '-';
    if (ch == '-' || ch == '+') {
        token.push_back(static_cast<char>(ch));
        take();
        ch = peek();
    }
    if (!is_digit(ch)) {
        keep_rest_of_token(token);
        offending_ = shown(token);
        value = 0;
        return Status::not_an_integer;
    }

    // The magnitude is kept to one past the largest allowed, so that any run
    // of digits, leading zeros included, is read without overflow.
    constexpr std::int64_t too_big = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t magnitude = 0;
    for (; is_digit(ch); ch = peek()) {
        if (token.size() <= shown_bytes) token.push_back(static_cast<char>(ch));
        magnitude = std::min(magnitude * 10 + (ch - '0'), too_big);
        take();
    }
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
    } else if (signed_value < std::numeric_limits<std::int32_t>::min()) {
        value = std::numeric_limits<std::int32_t>::min();
    } else {
        value = static_cast<std::int32_t>(signed_value);
        return Status::ok;
    }
    offending_ = shown(token);
    return Status::out_of_range;
}

}  // namespace brickpaths
