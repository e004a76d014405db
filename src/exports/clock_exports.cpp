// The controller's clock: the time command "(&H" + day, hour and minute +
// ")" (no checksum), acknowledged by the controller with exactly "(&H)",
// and for SetFullClock the date command "(&CH02" + day, month and year
// that follows an acknowledged time command.
//
// The time command is tried up to three times: any reply but "(&H)" (another
// frame, serial silence, a reply word) leads to the next attempt, and the
// first "(&H)" ends the tries. A controller that never answers therefore
// costs three exchanges, each its own time-out, and no more.
#include <cstdint>
#include <optional>
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/record_commands.h"
#include "exports/runner.h"
#include "veltranova.h"

using namespace vn;
using cmd::Checksum;
using cmd::Command;
using cmd::Judge;

namespace {

constexpr int kAttempts = 3;
constexpr std::string_view kClockSet = "(&H)";

constexpr Command kSetClock{"SetClock", 5000, "(&H"};
constexpr Command kCobSetClock{"CobSetClock", 500, "(&H"};
constexpr Command kSetIntClock{"SetIntClock", 500, "(&H"};
constexpr Command kFullClockTime{"CLK", 500, "(&H"};
// Sent with no wait: its answer, if any, is drained by the next exchange.
constexpr Command kFullClockDate{"CLK", 0, "(&CH02", Checksum::appended};

// The time command with its retries; the caller holds the link lock.
bool time_acknowledged(Library& lib, const Command& command, const std::string& payload) {
    const Judge acknowledged = Judge::exactly(kClockSet);
    const std::string fields = payload + ")";
    for (int attempt = 0; attempt < kAttempts; ++attempt)
        if (cmd::ask(lib, command, acknowledged, fields).accepted) return true;
    return false;
}

// One export call: 1 when the time command was acknowledged, 0 otherwise
// (nothing sent without a payload).
template <class Payload>
int set_time(const Command& command, Payload&& payload) noexcept {
    return with_link(0, [&](Library& lib) {
        const std::optional<std::string> p = payload(lib);
        return p && time_acknowledged(lib, command, *p) ? 1 : 0;
    });
}

// The clock text of SetClock and CobSetClock: "AUTO" in any case of its
// letters is the computer's local day, hour and minute; anything else goes
// out exactly as given (not checked, an empty text included).
std::string clock_payload(Library& lib, const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper != "AUTO") return text;
    const LocalTime now = lib.clock().local_time();
    return fields::two_digits(now.day) + fields::two_digits(now.hour) + fields::two_digits(now.minute);
}

// SetFullClock's year: the first four characters of the number; a
// four-character year is sent as its last two (2024 as 24), any other as it
// stands (24, 5, 999).
std::string year_field(std::int32_t year) {
    std::string y = fields::decimal(year);
    if (y.size() > 4) y.resize(4);
    return y.size() == 4 ? y.substr(2) : y;
}

}  // namespace

VN_EXPORT int SetClock(LibString text) {
    return set_time(kSetClock,
                    [&](Library& lib) -> std::optional<std::string> { return clock_payload(lib, libstr::read(text)); });
}

VN_EXPORT int CobSetClock(const unsigned char* text) {
    return set_time(kCobSetClock, [&](Library& lib) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return clock_payload(lib, read_counted(text, records::kReplyCapacity));
    });
}

VN_EXPORT int SetIntClock(unsigned char day, unsigned char hour, unsigned char minute) {
    return set_time(kSetIntClock, [&](Library&) -> std::optional<std::string> {
        return fields::two_digits(day) + fields::two_digits(hour) + fields::two_digits(minute);
    });
}

// The date goes out only once the time was acknowledged; whether the
// controller took the date the caller does not learn.
VN_EXPORT int SetFullClock(std::int32_t day, std::int32_t month, std::int32_t year, std::int32_t hour,
                           std::int32_t minute) {
    return with_link(0, [&](Library& lib) {
        const std::string d = fields::two_digits(day);
        if (!time_acknowledged(lib, kFullClockTime, d + fields::two_digits(hour) + fields::two_digits(minute)))
            return 0;
        cmd::send(lib, kFullClockDate, d + fields::two_digits(month) + year_field(year));
        return 1;
    });
}
