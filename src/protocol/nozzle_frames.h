// The commands for one nozzle that the nozzle's echo answers: the mode
// "(&M", the price "(&U" and the preset "(&P". What each one is on the
// wire (its head, the fields after it, the whole frame with its checksum),
// how long the controller is given to answer, and what the echo says.
//
// Pure code, no I/O, no clock. The library's command exports
// (src/exports: mode, price, preset and the families that send the same
// frames) take their heads, time-outs, fields and verdict from here; so
// does the forecourt server, which sends these frames through the library's
// raw exchange so that it can read the echo itself (a refusal for a reason
// the exports' codes do not name). One definition, the same bytes on the
// wire either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn::protocol {

// A command for one nozzle: its head and the time the controller has to
// answer it.
struct NozzleCommand {
    std::string_view head;
    std::uint32_t timeout_ms;
};
inline constexpr NozzleCommand kNozzleMode{"(&M", 1000};
inline constexpr NozzleCommand kNozzlePrice{"(&U", 2000};
inline constexpr NozzleCommand kNozzlePreset{"(&P", 1000};

// The mode letters of "(&M".
inline constexpr char kModeAuthorise = 'A';
inline constexpr char kModeBlock = 'B';
inline constexpr char kModeFree = 'L';  // automatic release
inline constexpr char kModeStop = 'S';

// The fields after the head, each starting with the nozzle code: the mode
// letter; the price field "00" and the four price digits (price_digits in
// codecs.h); the preset's six value characters (preset_characters). Each
// part is placed as given: a shorter or longer part gives a shorter or
// longer frame, as the library's text flavours send it.
std::string mode_fields(std::string_view code, char letter);
std::string price_fields(std::string_view code, std::string_view digits);
std::string preset_fields(std::string_view code, std::string_view characters);

// head + fields, completed by the checksum and ")": nozzle_frame(kNozzleMode,
// "01A") is "(&M01A15)". nullopt when the fields hold "(" or ")": they would
// close the frame early and open another one.
std::optional<std::string> nozzle_frame(const NozzleCommand& command, std::string_view fields);

// The echo. The controller acknowledges with "(" + letter + nozzle code +
// ")" and refuses with "(" + letter + "?" + reason + ")", five characters
// either way, no checksum. Anything else (another length, the echo of
// another nozzle, no bytes at all) is neither.
enum class EchoKind : std::uint8_t { other, acknowledged, refused };
struct Echo {
    EchoKind kind = EchoKind::other;
    char reason = '\0';  // a refusal's reason letter, as it came
};

// The echo in reply, the controller's bytes, to a command for the nozzle
// whose code is the first two characters of nozzle (fewer when shorter:
// such a code never matches). Comparisons are exact and case-sensitive;
// characters 1, 2 and 5 are not examined. The library's reply words and
// the empty text of serial silence are never five characters: they read
// as other.
Echo read_echo(std::string_view reply, std::string_view nozzle);

// The acknowledgement code of an echo, as the exports return it (the
// VELTRANOVA_ACKNOWLEDGED and VELTRANOVA_REFUSED_* codes of veltranova.h):
//
//   0  not acknowledged: not an echo, or a refusal for a reason this
//      library does not know
//   1  acknowledged
//   2  refused "b", 3 refused "m", 4 refused "t", 5 refused "r"
//
// A refusal whose reason is none of "b", "m", "t", "r" is not an
// acknowledgement: the controller did not take the command, and reporting
// it as done would let a block or a price change that never happened reach
// the application as done. It gives 0, as silence does; read_echo still
// tells it apart.
std::uint8_t echo_code(const Echo& echo);

}  // namespace vn::protocol
