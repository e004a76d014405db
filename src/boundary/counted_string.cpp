/*
 * Both directions clamp to the field's room and to 255, the most a length byte can express.
 */
#include "boundary/counted_string.h"

#include <algorithm>
#include <cstring>

namespace vn {

void write_counted(unsigned char* dest, std::size_t capacity, std::string_view text) {
    // With capacity 20, a 30-character text stores length 20; dest needs capacity + 1 bytes.
    const std::size_t n = std::min({text.size(), capacity, std::size_t{255}});
    dest[0] = static_cast<unsigned char>(n);
    if (n != 0) std::memcpy(dest + 1, text.data(), n);
}

std::string read_counted(const unsigned char* src, std::size_t capacity) {
    const std::size_t n = std::min<std::size_t>(src[0], std::min<std::size_t>(capacity, 255));
    return std::string(reinterpret_cast<const char*>(src + 1), n);
}

}  // namespace vn
