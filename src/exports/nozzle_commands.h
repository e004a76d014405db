// The commands that address one nozzle and are answered by its echo: the
// mode ("(&M"), the price ("(&U") and the preset ("(&P", and "(?F" for the
// identified preset). Their rows (mode_exports.cpp, price_exports.cpp,
// preset_exports.cpp, ppl_exports.cpp, tag_exports.cpp) judge the reply
// with the verdict here, or as the exact acknowledgement (cmd::exact_echo).
// Their heads, time-outs, fields and the reading of the echo are the
// protocol's (protocol/nozzle_frames.h), which the forecourt server uses too.
//
// CheckNozzleEcho turns a reply into the acknowledgement code
// (protocol::echo_code):
//
//   0  not acknowledged: not five characters (every reply word and the empty
//      reply fall here), an echo of another nozzle, or a refusal for a
//      reason this library does not know
//   1  acknowledged: characters 3-4 repeat the nozzle code sent
//   2  refused "b", 3 refused "m", 4 refused "t", 5 refused "r"
//
// A refusal whose reason is none of "b", "m", "t", "r" is not an
// acknowledgement: the controller did not take the command, and reporting
// it as done would let a block or a price change that never happened reach
// the application as done. It gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/reply.h"
#include "exports/runner.h"
#include "protocol/nozzle_frames.h"
#include "veltranova.h"

namespace vn::nozzle {

inline constexpr u8 kNotAcknowledged = VELTRANOVA_NOT_ACKNOWLEDGED;
inline constexpr u8 kAcknowledged = VELTRANOVA_ACKNOWLEDGED;

// The commands that carry a nozzle code, as every family that sends them
// sends them: the mode "(&M" (trace "AlteraModo", 1000 ms) and the price
// "(&U" (2000 ms, under the trace name of the export), each completed by
// its checksum; the fields after the head are the row's.
inline constexpr cmd::Command kModeCommand =
    cmd::command("AlteraModo", protocol::kNozzleMode.timeout_ms, protocol::kNozzleMode.head).with_checksum();
constexpr cmd::Command price_command(std::string_view trace_name) {
    return cmd::command(trace_name, protocol::kNozzlePrice.timeout_ms, protocol::kNozzlePrice.head).with_checksum();
}

// The mode letters of "(&M".
inline constexpr char kAuthorise = protocol::kModeAuthorise;
inline constexpr char kBlock = protocol::kModeBlock;
inline constexpr char kFree = protocol::kModeFree;  // automatic release
inline constexpr char kStop = protocol::kModeStop;

// CheckNozzleEcho: the acknowledgement code of a reply to a command for
// the nozzle whose code is the first two characters of nozzle (fewer when
// shorter: such a code never matches). Only received bytes are judged;
// serial silence and every reply word give 0. Comparisons are exact and
// case-sensitive; characters 1, 2 and 5 are not examined.
u8 check_nozzle_echo(const Reply& reply, std::string_view nozzle);

// CheckNozzleEcho as the runner's verdict on an answer to a command that
// carried the nozzle code.
inline u8 echo_verdict(const cmd::Answer& a, std::string_view nozzle) { return check_nozzle_echo(a.reply, nozzle); }

// The n characters of text after its first `from` (fewer, or none, when
// it is shorter).
inline std::string part(std::string_view text, std::size_t from, std::size_t n) {
    return from < text.size() ? std::string(text.substr(from, n)) : std::string();
}
// The first n characters of text (fewer when it is shorter).
inline std::string first(std::string_view text, std::size_t n) { return part(text, 0, n); }

}  // namespace vn::nozzle
