/*
 * Builds the quoted string in one pass over the bytes, so the result is plain ASCII whatever the
 * input.
 */
#include "json_text.h"

#include <cstdio>

namespace vn::cli {

std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace vn::cli
