/*
 * Builds frames with their checksum, cuts frames out of a byte stream, and turns raw bytes into
 * printable text and back, with small parsing and formatting helpers beside them. Only
 * FrameAssembler keeps state between calls: its buffer carries an unfinished frame from one feed
 * to the next. It does not check the checksum of what it returns.
 */
#include "frame.h"

#include <sstream>

namespace vsim {

namespace {
const char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// The mask keeps the sum in 8 bits, so both halves index kHex within its 16 digits. For "&T99N"
// the codes 38+84+57+57+78 give 314, which wraps to 58, hex 3A.
std::string checksum_hex(std::string_view s) {
    unsigned sum = 0;
    for (unsigned char c : s) sum = (sum + c) & 0xFFu;
    return {kHex[sum >> 4], kHex[sum & 0xF]};
}

std::string with_checksum(std::string_view head) {
    std::string out(head);
    out += checksum_hex(head.empty() ? head : head.substr(1));
    out += ')';
    return out;
}

// A frame may span several calls, and one call may complete several. The closing bracket is tested
// before the length, so the limit drops only frames that are still open.
std::vector<std::string> FrameAssembler::feed(const char* data, std::size_t n) {
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '(') {
            buf_.assign(1, c);
            in_frame_ = true;
        } else if (in_frame_) {
            buf_ += c;
            if (c == ')') {
                frames.push_back(std::move(buf_));
                // The moved-from buffer has unspecified content, so it is cleared before reuse.
                reset();
            } else if (buf_.size() > kMaxFrame) {
                reset();  // runaway frame: forget it
            }
        }
    }
    return frames;
}

void FrameAssembler::reset() {
    buf_.clear();
    in_frame_ = false;
}

// `out` is cleared first, so `in` must not view it. On failure it keeps what was decoded before
// the bad escape.
bool unescape_text(std::string_view in, std::string& out, std::string& err) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= in.size()) {
            err = "trailing backslash";
            return false;
        }
        char e = in[++i];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                err = "\\x needs two hex digits";
                return false;
            }
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's own step leaves the second one behind.
            i += 2;
            break;
        }
        default:
            err = std::string("unknown escape \\") + e;
            return false;
        }
    }
    return true;
}

// unescape_text turns the result back into the same bytes.
std::string escape_bytes(std::string_view in) {
    std::string out;
    for (unsigned char c : in) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool parse_number(const std::string& s, long long min, long long max, long long& out) {
    // Twelve digits cannot overflow a long long, so the loop needs no check. Signs and blanks are
    // refused below.
    if (s.empty() || s.size() > 12) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Set even when the range check then fails; callers must look at the result first.
    out = v;
    return v >= min && v <= max;
}

std::string fixed_digits(std::uint64_t value, std::size_t width) {
    std::string s = std::to_string(value);
    // The cut must come before the padding, whose unsigned subtraction would wrap for a longer
    // string. With width 6, 1234567 becomes "234567" and 42 becomes "000042".
    if (s.size() > width) s = s.substr(s.size() - width);
    return std::string(width - s.size(), '0') + s;
}

}  // namespace vsim

namespace vsim {

std::tm local_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    // The Windows call takes its two arguments in the opposite order to localtime_r.
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

}  // namespace vsim
