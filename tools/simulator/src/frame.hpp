// Frame helpers shared by the controller simulator: checksum, frame
// assembly from a byte stream, and the text escapes of the control channel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vsim {

// Two uppercase hex digits of the 8-bit sum of the character codes of `s`.
std::string checksumHex(std::string_view s);

// head + checksum of every character after the first + ")".
// withChecksum("(&T99N") == "(&T99N3A)".
std::string withChecksum(std::string_view head);

// Assembles frames "(" ... ")" from a byte stream. Bytes before a "(" are
// ignored, a new "(" restarts the frame, ")" completes it.
class FrameAssembler {
public:
    static constexpr std::size_t kMaxFrame = 4096;

    std::vector<std::string> feed(const char* data, std::size_t n);
    void reset();

private:
    std::string buf_;
    bool inFrame_ = false;
};

// Decodes the escapes \xNN, \r, \n, \t and \\ in `in`.
// Returns false and sets `err` on a malformed escape.
bool unescapeText(std::string_view in, std::string& out, std::string& err);

// Printable ASCII stays, a backslash becomes "\\", anything else "\xNN".
std::string escapeBytes(std::string_view in);

}  // namespace vsim
