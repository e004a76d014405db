// The NUL escape: the bytes AA 55 AA stand for one NUL byte inside a
// NUL-terminated text, so texts holding NULs can cross such parameters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vn {

// The text up to its first NUL, with every escape turned back into a NUL.
std::string decode_nul_escapes(const char* text);

// Every NUL of text as the escape.
std::string encode_nul_escapes(std::string_view text);

// encode_nul_escapes into dest, NUL-terminated. The caller's buffer must
// hold three bytes per NUL of text, one per other byte, and the final NUL.
char* encode_nul_escapes(char* dest, std::string_view text);

}  // namespace vn
