// The controller's clock: the time command "(&H" + day, hour and minute +
// ")" (no checksum), acknowledged by the controller with exactly "(&H)",
// and for SetFullClock the date command "(&CH02" + day, month and year
// that follows an acknowledged time command.
//
// The time command is tried up to three times: any reply but "(&H)" (another
// frame, serial silence, a reply word) leads to the next attempt, and the
// first "(&H)" ends the tries. A controller that never answers therefore
// costs three exchanges, each its own time-out, and no more.
#include "exports/family.h"
#include "exports/record_commands.h"

namespace {

constexpr std::uint8_t kAttempts = 3;

// The time command with its tries: the day, hour and minute between the
// head and its ")"; only "(&H)" settles it.
constexpr cmd::Command time_command(std::string_view trace_name, std::uint32_t timeout_ms) {
    return command(trace_name, timeout_ms, "(&H").closed_by(")").tried(kAttempts);
}
constexpr Judge kClockSet = Judge::exactly("(&H)");

// The clock text of SetClock and CobSetClock: "AUTO" in any case of its
// letters is the computer's local day, hour and minute; anything else goes
// out exactly as given (not checked, an empty text included), save a text
// that holds "(" or ")", which the runner does not send.
Fields clock_payload(const LocalTime& now, const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper != "AUTO") return text;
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

const auto kSetClock = row_of<SetClock>(time_command("SetClock", 5000))
                           .fields_at([](const LocalTime& now, LibString text) -> std::optional<Fields> {
                               return clock_payload(now, libstr::read(text));
                           })
                           .judged(kClockSet)
                           .writes(cmd::done);

const auto kCobSetClock = row_of<CobSetClock>(time_command("CobSetClock", 500))
                              .needs({0})
                              .fields_at([](const LocalTime& now, const unsigned char* text) -> std::optional<Fields> {
                                  return clock_payload(now, read_counted(text, cmd::kCountedMax));
                              })
                              .judged(kClockSet)
                              .writes(cmd::done);

const auto kSetIntClock =
    row_of<SetIntClock>(time_command("SetIntClock", 500))
        .fields_from([](u8 day, u8 hour, u8 minute) -> std::optional<Fields> {
            return fields::two_digits(day) + fields::two_digits(hour) + fields::two_digits(minute);
        })
        .judged(kClockSet)
        .writes(cmd::done);

// The date goes out only once the time was acknowledged, with no wait (its
// answer, if any, is drained by the next exchange); whether the controller
// took the date the caller does not learn.
using i32 = std::int32_t;
cmd::Then<i32, i32, i32, i32, i32> full_clock_date() {
    cmd::Then<i32, i32, i32, i32, i32> date;
    date.command = command("CLK", 0, "(&CH02").with_checksum();
    date.fields = [](i32 day, i32 month, i32 year, i32, i32) -> std::optional<Fields> {
        return fields::two_digits(day) + fields::two_digits(month) + year_field(year);
    };
    return date;
}

const auto kSetFullClock =
    row_of<SetFullClock>(time_command("CLK", 500))
        .fields_from([](i32 day, i32, i32, i32 hour, i32 minute) -> std::optional<Fields> {
            return fields::two_digits(day) + fields::two_digits(hour) + fields::two_digits(minute);
        })
        .judged(kClockSet)
        .writes(cmd::done)
        .then_sends(full_clock_date());

}  // namespace

VN_EXPORT int SetClock(LibString text) { return cmd::run(kSetClock, text); }
VN_EXPORT int CobSetClock(const unsigned char* text) { return cmd::run(kCobSetClock, text); }
VN_EXPORT int SetIntClock(unsigned char day, unsigned char hour, unsigned char minute) {
    return cmd::run(kSetIntClock, day, hour, minute);
}
VN_EXPORT int SetFullClock(std::int32_t day, std::int32_t month, std::int32_t year, std::int32_t hour,
                           std::int32_t minute) {
    return cmd::run(kSetFullClock, day, month, year, hour, minute);
}
