#include "frame.hpp"

namespace vsim {

namespace {
const char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string checksumHex(std::string_view s) {
    unsigned sum = 0;
    for (unsigned char c : s) sum = (sum + c) & 0xFFu;
    return {kHex[sum >> 4], kHex[sum & 0xF]};
}

std::string withChecksum(std::string_view head) {
    std::string out(head);
    out += checksumHex(head.empty() ? head : head.substr(1));
    out += ')';
    return out;
}

std::vector<std::string> FrameAssembler::feed(const char* data, std::size_t n) {
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '(') {
            buf_.assign(1, c);
            inFrame_ = true;
        } else if (inFrame_) {
            buf_ += c;
            if (c == ')') {
                frames.push_back(std::move(buf_));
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
    inFrame_ = false;
}

bool unescapeText(std::string_view in, std::string& out, std::string& err) {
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
            case '\\': out += '\\'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'x': {
                int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
                int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    err = "\\x needs two hex digits";
                    return false;
                }
                out += static_cast<char>(hi * 16 + lo);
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

std::string escapeBytes(std::string_view in) {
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

}  // namespace vsim
