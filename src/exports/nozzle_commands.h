// The commands that address one nozzle and are answered by its echo: the
// mode ("(&M"), the price ("(&U") and the preset ("(&P", and "(?F" for the
// identified preset). Their exports differ in how the nozzle and the value
// reach the library and in how the outcome goes back; what is sent and how
// the reply is judged is here, once.
//
// The echo. The controller acknowledges with "(" + letter + nozzle code +
// ")" and refuses with "(" + letter + "?" + reason + ")", five characters
// either way, no checksum. CheckNozzleEcho turns a reply into the
// acknowledgement code:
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/library.h"
#include "engine/reply.h"
#include "exports/guard.h"

namespace vn::nozzle {

using u8 = unsigned char;

inline constexpr u8 kNotAcknowledged = 0;
inline constexpr u8 kAcknowledged = 1;
inline constexpr u8 kRefusedB = 2;
inline constexpr u8 kRefusedM = 3;
inline constexpr u8 kRefusedT = 4;
inline constexpr u8 kRefusedR = 5;

// The mode letters of "(&M".
inline constexpr char kAuthorise = 'A';
inline constexpr char kBlock = 'B';
inline constexpr char kFree = 'L';  // automatic release
inline constexpr char kStop = 'S';

// CheckNozzleEcho: the acknowledgement code of a reply to a command for
// the nozzle whose code is the first two characters of nozzle (fewer when
// shorter: such a code never matches). Only received bytes are judged;
// serial silence and every reply word give 0. Comparisons are exact and
// case-sensitive; characters 1, 2 and 5 are not examined.
u8 check_nozzle_echo(const Reply& reply, std::string_view nozzle);

// How an export judges the reply.
enum class Judgement : std::uint8_t {
    echo,   // CheckNozzleEcho: the acknowledgement code
    exact,  // 1 when the reply is exactly "(" + letter + nozzle + ")", else 0
};

// One export's command: the trace name, the time-out, and the judgement of
// its reply. The families are tables of these.
struct Kind {
    std::string_view trace_name;
    std::uint32_t timeout_ms;
    Judgement judgement;
    char reply_letter;  // the letter after "(" in the acknowledgement
};

// A command ready to go.
struct Order {
    std::string frame;   // complete: head, fields, checksum, any cut
    std::string nozzle;  // what the reply must repeat (echo: its first two characters)
};

// What an export's arguments make: an order, or nothing to send. A
// refusal with a reason leaves one line in the trace log, "NOT SENT: " +
// why + " - " + the trace name, so that a price or preset the library
// would not send is told from a controller that did not answer.
struct Built {
    std::optional<Order> order;
    std::string why;  // without an order: why nothing is sent (empty: no trace line)

    Built(std::optional<Order> o) : order(std::move(o)) {}  // NOLINT: the builders return either
    Built(Order o) : order(std::move(o)) {}                 // NOLINT
    static Built refused(std::string reason) {
        Built b{std::nullopt};
        b.why = std::move(reason);
        return b;
    }
};

// The trace line of a refused command (when the trace log is on).
void trace_refusal(Library& lib, const Kind& kind, std::string_view why);

// Exact judgements compare at most this many characters of the reply, and
// the frames that are cut are cut to this many.
inline constexpr std::size_t kCut = 75;

// head + fields completed by the checksum, then cut to `cut` characters
// (0: not cut).
std::string frame(std::string_view head, std::string_view fields, std::size_t cut = 0);

// The n characters of text after its first `from` (fewer, or none, when
// it is shorter).
inline std::string part(std::string_view text, std::size_t from, std::size_t n) {
    return from < text.size() ? std::string(text.substr(from, n)) : std::string();
}
// The first n characters of text (fewer when it is shorter).
inline std::string first(std::string_view text, std::size_t n) { return part(text, 0, n); }

// The verdict of kind's judgement on reply.
u8 judge(const Kind& kind, const Order& order, const Reply& reply);

// One exchange of order and its verdict; the caller holds the link lock.
u8 ask(Library& lib, const Kind& kind, const Order& order);

// SetNozzleMode: "(&M" + the first two characters of nozzle + letter with
// its checksum, trace name "AlteraModo", 1000 ms; the reply judged by
// CheckNozzleEcho. The caller holds the link lock.
u8 set_nozzle_mode(Library& lib, std::string_view nozzle, char letter);

inline constexpr Kind kModeKind{"AlteraModo", 1000, Judgement::echo, 'M'};

// A whole export call: the link lock, the order built from the caller's
// arguments (none: nothing is sent, and a refusal's reason is traced), the
// exchange and its verdict. 0 when the library is not loaded, nothing is
// sent or anything throws.
template <class Build>
u8 run(const Kind& kind, Build&& build) noexcept {
    return with_link<u8>(kNotAcknowledged, [&](Library& lib) -> u8 {
        const Built built = build();
        if (!built.order) {
            if (!built.why.empty()) trace_refusal(lib, kind, built.why);
            return kNotAcknowledged;
        }
        return ask(lib, kind, *built.order);
    });
}

// The flavours' forms of an outcome.
inline u8 as_flag(u8 code) { return code == kAcknowledged ? 1 : 0; }
inline int as_int(u8 code) { return code == kAcknowledged ? 1 : 0; }

// Ref flavours: the code goes to the caller's byte. Without a byte to
// write into, nothing is sent.
template <class Code>
void store(u8* out, Code&& code) noexcept {
    if (!out) return;
    *out = code();
}

}  // namespace vn::nozzle
