// The identification module's tag table: write an entry ("(?F" ... "G"),
// delete one ("(?FFFA"), empty the table (a fixed frame), read an entry back
// ("(?LF"), and switch identification on or off for one nozzle ("(?CI0").
// The table's frames are always 41 characters: a tag or fields of another
// length send nothing. The table's replies are 52 characters, with the
// entry's position at 4-9 and the entry itself at 16-49.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "exports/record_commands.h"
#include "exports/runner.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"
#include "veltranova.h"

using namespace vn;
using cmd::Answer;
using cmd::Checksum;
using cmd::Command;
using cmd::Judge;
using cmd::Row;

namespace {

using u8 = unsigned char;

constexpr std::size_t kTableFrameLength = 41;
constexpr std::uint16_t kTableReplyLength = 52;

// The fields after a table head, when head + fields + checksum make the
// 41-character table frame.
std::optional<std::string> table_fields(std::string_view head, std::string fields) {
    if (head.size() + fields.size() + 3 != kTableFrameLength) return std::nullopt;
    return fields;
}

// The position number at characters 4-9 of a table reply. Characters that
// are not six decimal digits give 0, the value of every other failure.
int position_of(const Answer& a) { return fields::digits_value(protocol::reply_field(a.text, 4, 6)).value_or(0); }

const Judge kTableReply = Judge::of_lengths({kTableReplyLength});

// saveTagFid: the address field is the second character, then the first.
Judge save_reply() {
    Judge j = kTableReply;
    j.test = [](std::string_view r) { return r.substr(0, 3) == "(FG"; };
    return j;
}

const Row<int, u8, u8, LibString, LibString, LibString, LibString, LibString> kSaveTag{
    {"SaveTagFid", 2000, "(?F", Checksum::appended},
    [](u8 first, u8 second, LibString tag, LibString f1, LibString f2, LibString f3,
       LibString f4) -> std::optional<std::string> {
        std::string fields{static_cast<char>(second), static_cast<char>(first), 'G'};
        fields += libstr::read(tag) + libstr::read(f1) + libstr::read(f2) + libstr::read(f3) + libstr::read(f4);
        return table_fields("(?F", std::move(fields));
    },
    save_reply(),
    [](Library&, const Answer& a, u8, u8, LibString, LibString, LibString, LibString, LibString) {
        return position_of(a);
    },
    0};

// deleteTagFid: any 52-character reply, whatever its first characters.
const Row<int, std::int32_t, LibString> kDeleteTag{
    {"deleteTagFid", 2000, "(?FFFA", Checksum::appended},
    [](std::int32_t position, LibString tag) -> std::optional<std::string> {
        return table_fields("(?FFFA", libstr::read(tag) + "00" + fields::table_position(position) + "00000000");
    },
    kTableReply,
    [](Library&, const Answer& a, std::int32_t, LibString) { return position_of(a); },
    0};

// The clear frame is stored whole: its checksum "32" is the one of its head.
const Row<int> kClearTags{{"clearTagFid", 5000, "(?F00L0000000000000000000000010000000032)"},
                          nullptr,
                          Judge::anything(),
                          [](Library&, const Answer&) { return 0; },
                          0};

// readTagFid: the six outputs are replaced together, or none is. Without
// all six variables nothing is sent.
using TagOut = LibString*;
const Row<int, std::int32_t, TagOut, TagOut, TagOut, TagOut, TagOut, TagOut> kReadTag{
    {"readTagFid", 2000, "(?LF", Checksum::appended},
    [](std::int32_t position, TagOut tag, TagOut pair, TagOut f1, TagOut f2, TagOut f3,
       TagOut f4) -> std::optional<std::string> {
        if (!tag || !pair || !f1 || !f2 || !f3 || !f4) return std::nullopt;
        return fields::table_position(position);
    },
    kTableReply,
    [](Library&, const Answer& a, std::int32_t, TagOut tag, TagOut pair, TagOut f1, TagOut f2, TagOut f3, TagOut f4) {
        const std::string_view r = a.text;
        libstr::assign(tag, protocol::reply_field(r, 16, 16));
        libstr::assign(pair, protocol::reply_field(r, 48, 2));
        libstr::assign(f1, protocol::reply_field(r, 32, 4));
        libstr::assign(f2, protocol::reply_field(r, 36, 4));
        libstr::assign(f3, protocol::reply_field(r, 40, 4));
        libstr::assign(f4, protocol::reply_field(r, 44, 4));
        return 1;
    },
    0};

// The configuration frame: both numbers in plain decimal, so its length
// varies. Sent with 1 ms: the reply is not waited for.
void configure(Library& lib, std::string_view trace_name, std::int32_t first, std::int32_t second,
               std::string_view setting) {
    const Command command{trace_name, 1, "(?CI0", Checksum::appended};
    cmd::send(lib, command, fields::decimal(first) + "0" + fields::decimal(second) + std::string(setting));
}

constexpr int kReleaseAttempts = 3;

// The nozzle that the two numbers address: first * 4 + second - 1 in
// hexadecimal, upper case, at least two digits. The arithmetic is 32-bit
// and a negative result is written as its 32-bit pattern (-1 as FFFFFFFF);
// the mode change takes the first two characters.
std::string nozzle_code(std::int32_t first, std::int32_t second) {
    const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(first) * 4 + second - 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02" PRIX32, n);
    return hex;
}

}  // namespace

VN_EXPORT int saveTagFid(u8 first, u8 second, LibString tag, LibString f1, LibString f2, LibString f3, LibString f4) {
    return cmd::run(kSaveTag, first, second, tag, f1, f2, f3, f4);
}

VN_EXPORT int deleteTagFid(std::int32_t position, LibString tag) { return cmd::run(kDeleteTag, position, tag); }

VN_EXPORT void clearTagFid() { cmd::run(kClearTags); }

VN_EXPORT int readTagFid(std::int32_t position, LibString* tag, LibString* pair, LibString* f1, LibString* f2,
                         LibString* f3, LibString* f4) {
    return cmd::run(kReadTag, position, tag, pair, f1, f2, f3, f4);
}

VN_EXPORT void ConfigFid(std::int32_t first, std::int32_t second) {
    with_link([&](Library& lib) { configure(lib, "ConfigFid", first, second, "05FE"); });
}

// Identification off, then the nozzle back to automatic release ("L"),
// repeated until acknowledged, three mode changes at most.
VN_EXPORT void DesconfigFid(std::int32_t first, std::int32_t second) {
    with_link([&](Library& lib) {
        configure(lib, "DesconfigFid", first, second, "0000");
        const std::string code = nozzle_code(first, second);
        for (int attempt = 0; attempt < kReleaseAttempts; ++attempt)
            if (nozzle::set_nozzle_mode(lib, code, nozzle::kFree) == nozzle::kAcknowledged) break;
    });
}
