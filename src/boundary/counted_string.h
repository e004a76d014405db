// Counted strings: a length byte followed by room for a fixed number of
// characters, as the application lays them out in its records and buffers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vn {

// Writes text, cut to capacity (at most 255), as a counted string: the
// length byte and the characters. Bytes after the characters are untouched.
void write_counted(unsigned char* dest, std::size_t capacity, std::string_view text);

// Reads a counted string whose room is capacity characters. A length byte
// larger than the room is taken as the room (the caller's byte cannot make
// us read past the field).
std::string read_counted(const unsigned char* src, std::size_t capacity);

// The same for a whole record field declared as unsigned char[N + 1].
template <std::size_t N>
void write_counted(unsigned char (&field)[N], std::string_view text) {
    static_assert(N >= 1 && N <= 256, "counted field: length byte plus at most 255 characters");
    write_counted(field, N - 1, text);
}

}  // namespace vn
