// Controller frames: "(" + contents + ")". Command frames end in a
// two-digit checksum, replies that carry data end in one too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vn::protocol {

// The characters that open and close a frame: never part of a field.
inline constexpr char kFrameOpen = '(';
inline constexpr char kFrameClose = ')';
inline constexpr std::string_view kDelimiters = "()";

// How much of a frame the library looks at: the frames that are cut are
// cut to this many characters, and the replies that are examined
// (acknowledgements, states, the standard and identified sales, the
// module's answers) are examined in their first this many. An identified
// sale fills it exactly.
inline constexpr std::size_t kFrameCut = 75;

// head + the checksum of head + ")". The checksum is the 8-bit sum of the
// character codes of every character of head but the first, as two
// uppercase hexadecimal digits: append_checksum("(&S") == "(&S79)".
std::string append_checksum(std::string_view head);

// Whether a reply's checksum (the two characters before its final ")") is
// right. A 34-character reply sums the fifteen hexadecimal pairs after the
// "("; any other sums the character codes between the "(" and the
// checksum. "(0)" and anything not ending in ")" are rejected.
bool check_reply(std::string_view reply);

// The sale acknowledgements: "(&I)" and its checksummed form "(&I6F)".
bool is_acknowledgement(std::string_view command);
// The answer of a controller that confirms an acknowledgement. It is
// never the reply to any other command.
inline constexpr std::string_view kAcknowledgementAnswer = "(I)";

// n as two uppercase hexadecimal digits (low 8 bits).
std::string hex2(unsigned n);

}  // namespace vn::protocol
