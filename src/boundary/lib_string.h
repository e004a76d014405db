// Library-managed texts (LibString): a 32-bit reference count and a 32-bit
// length lie before the characters, a NUL after them, and the handle points
// at the first character. A reference count of -1 marks a constant; the
// null handle is the empty text.
//
// The library keeps a registry of the texts it has handed out, so that
// replacing a caller's variable releases only texts that are ours; a
// pointer we did not allocate is left alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vn::libstr {

// A new text of ours with reference count 1 (nullptr for the empty text).
char* make(std::string_view text);

// The characters of a text passed by value. Texts of ours are read from
// the registry's knowledge; any other is read through its length field.
std::string read(const char* text);

// Drops one reference to a text of ours and frees it at zero; constants
// and texts that are not ours are left alone.
void release(char* text);

// Replaces *variable by a new text of ours holding value, releasing the
// text the variable held.
void assign(char** variable, std::string_view value);

// Whether the registry knows the text.
bool is_ours(const char* text);

// How many texts of ours are alive (for leak checks).
std::size_t live_count();

}  // namespace vn::libstr
