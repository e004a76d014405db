// Frame helpers shared by the controller simulator: checksum, frame
// assembly from a byte stream, and the text escapes of the control channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vsim {

// Two uppercase hex digits of the 8-bit sum of the character codes of `s`.
std::string checksum_hex(std::string_view s);

// head + checksum of every character after the first + ")".
// with_checksum("(&T99N") == "(&T99N3A)".
std::string with_checksum(std::string_view head);

// Assembles frames "(" ... ")" from a byte stream. Bytes before a "(" are
// ignored, a new "(" restarts the frame, ")" completes it.
class FrameAssembler {
public:
    static constexpr std::size_t kMaxFrame = 4096;

    std::vector<std::string> feed(const char* data, std::size_t n);
    void reset();

private:
    std::string buf_;
    bool in_frame_ = false;
};

// Decodes the escapes \xNN, \r, \n, \t and \\ in `in`.
// Returns false and sets `err` on a malformed escape.
bool unescape_text(std::string_view in, std::string& out, std::string& err);

// Printable ASCII stays, a backslash becomes "\\", anything else "\xNN".
std::string escape_bytes(std::string_view in);

// The words of a control line, split at blanks.
std::vector<std::string> split_words(const std::string& s);

// A decimal number of at most 12 digits within [min, max].
bool parse_number(const std::string& s, long long min, long long max, long long& out);

// The local time of `t`, on POSIX and Windows alike.
std::tm local_time(std::time_t t);

// `value` in decimal, `width` digits: filled with "0" on the left, or only
// its last `width` digits when it is longer (as a counter that wraps).
std::string fixed_digits(std::uint64_t value, std::size_t width);

}  // namespace vsim
