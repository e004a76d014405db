#include "boundary/nul_escape.h"

#include <cstring>

namespace vn {
namespace {
constexpr char kEscape[] = "\xAA\x55\xAA";
}

std::string decode_nul_escapes(const char* text) {
    std::string s = text ? std::string(text) : std::string();
    // At each escape the first two bytes go and the third becomes the NUL.
    // The NUL cannot be part of a later escape, so the search goes on after it.
    for (std::size_t p = s.find(kEscape, 0, 3); p != std::string::npos; p = s.find(kEscape, p + 1, 3)) {
        s.erase(p, 2);
        s[p] = '\0';
    }
    return s;
}

std::string encode_nul_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out.append(kEscape, 3);
        else
            out += c;
    }
    return out;
}

char* encode_nul_escapes(char* dest, std::string_view text) {
    const std::string enc = encode_nul_escapes(text);
    std::memcpy(dest, enc.data(), enc.size());
    dest[enc.size()] = '\0';
    return dest;
}

}  // namespace vn
