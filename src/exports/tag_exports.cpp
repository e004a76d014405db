// The identification module's tag table: write an entry ("(?F" ... "G"),
// delete one ("(?FFFA"), empty the table (a fixed frame), read an entry back
// ("(?LF"), and switch identification on or off for one nozzle ("(?CI0").
// The table's frames are always 41 characters: a tag or fields of another
// length send nothing. The table's replies are 52 characters, with the
// entry's position at 4-9 and the entry itself at 16-49.
#include <cinttypes>
#include <cstdio>

#include "exports/family.h"
#include "exports/nozzle_commands.h"
#include "exports/record_commands.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"

namespace {

constexpr std::size_t kTableFrameLength = 41;
constexpr std::uint16_t kTableReplyLength = 52;

// The fields after a table head, when head + fields + checksum make the
// 41-character table frame.
std::optional<Fields> table_fields(std::string_view head, std::string fields) {
    if (head.size() + fields.size() + 3 != kTableFrameLength) return std::nullopt;
    return fields;
}

// The position number at characters 4-9 of a table reply. Characters that
// are not six decimal digits give 0, the value of every other failure.
int position_of(const Answer& a) { return fields::digits_value(protocol::reply_field(a.text, 4, 6)).value_or(0); }

constexpr Judge kTableReply = Judge::of_lengths({kTableReplyLength});

// saveTagFid: the address field is the second character, then the first;
// the reply must start "(FG".
using Text = LibString;
const auto kSaveTag =
    row_of<saveTagFid>(command("SaveTagFid", 2000, "(?F").with_checksum())
        .fields_from([](u8 first, u8 second, Text tag, Text f1, Text f2, Text f3, Text f4) {
            std::string fields{static_cast<char>(second), static_cast<char>(first), 'G'};
            fields += libstr::read(tag) + libstr::read(f1) + libstr::read(f2) + libstr::read(f3) + libstr::read(f4);
            return table_fields("(?F", std::move(fields));
        })
        .judged(kTableReply.tested([](std::string_view r) { return r.substr(0, 3) == "(FG"; }))
        .writes([](const Answer& a, u8, u8, Text, Text, Text, Text, Text) { return position_of(a); });

// deleteTagFid: any 52-character reply, whatever its first characters.
const auto kDeleteTag =
    row_of<deleteTagFid>(command("deleteTagFid", 2000, "(?FFFA").with_checksum())
        .fields_from([](std::int32_t position, LibString tag) {
            return table_fields("(?FFFA", libstr::read(tag) + "00" + fields::table_position(position) + "00000000");
        })
        .judged(kTableReply)
        .writes([](const Answer& a, std::int32_t, LibString) { return position_of(a); });

// The clear frame is stored whole: its checksum "32" is the one of its head.
const auto kClearTags = row_of<clearTagFid>(command("clearTagFid", 5000, "(?F00L0000000000000000000000010000000032)"))
                            .judged(Judge::anything())
                            .writes(cmd::nothing);

// readTagFid: the six outputs are replaced together, or none is. Without
// all six variables nothing is sent.
using TagOut = LibString*;
const auto kReadTag =
    row_of<readTagFid>(command("readTagFid", 2000, "(?LF").with_checksum())
        .needs({1, 2, 3, 4, 5, 6})
        .fields_from([](std::int32_t position, TagOut, TagOut, TagOut, TagOut, TagOut,
                        TagOut) -> std::optional<Fields> { return fields::table_position(position); })
        .judged(kTableReply)
        .writes([](const Answer& a, std::int32_t, TagOut tag, TagOut pair, TagOut f1, TagOut f2, TagOut f3, TagOut f4) {
            const std::string_view r = a.text;
            libstr::assign(tag, protocol::reply_field(r, 16, 16));
            libstr::assign(pair, protocol::reply_field(r, 48, 2));
            libstr::assign(f1, protocol::reply_field(r, 32, 4));
            libstr::assign(f2, protocol::reply_field(r, 36, 4));
            libstr::assign(f3, protocol::reply_field(r, 40, 4));
            libstr::assign(f4, protocol::reply_field(r, 44, 4));
            return 1;
        });

// The configuration frame: both numbers in plain decimal, so its length
// varies, then the setting. Sent with 1 ms: the reply is not waited for.
using i32 = std::int32_t;
template <const char* kSetting>
std::optional<Fields> configuration(i32 first, i32 second) {
    return fields::decimal(first) + "0" + fields::decimal(second) + kSetting;
}
constexpr char kIdentificationOn[] = "05FE";
constexpr char kIdentificationOff[] = "0000";

const auto kConfigFid = row_of<ConfigFid>(command("ConfigFid", 1, "(?CI0").with_checksum())
                            .fields_from(configuration<kIdentificationOn>)
                            .judged(Judge::anything())
                            .writes(cmd::nothing);

// The nozzle that the two numbers address: first * 4 + second - 1 in
// hexadecimal, upper case, at least two digits. The arithmetic is 32-bit
// and a negative result is written as its 32-bit pattern (-1 as FFFFFFFF);
// the mode change takes the first two characters.
std::string nozzle_code(i32 first, i32 second) {
    const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(first) * 4 + second - 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02" PRIX32, n);
    return hex;
}

// DesconfigFid: identification off, then the nozzle back to automatic
// release ("L"), repeated until acknowledged, three mode changes at most.
cmd::Then<i32, i32> release_nozzle() {
    cmd::Then<i32, i32> release;
    release.command = nozzle::kModeCommand.tried(3);
    release.fields = [](i32 first, i32 second) -> std::optional<Fields> {
        const std::string code = nozzle_code(first, second).substr(0, 2);
        return Fields{protocol::mode_fields(code, nozzle::kFree), code};
    };
    release.judge = Judge::verdict_of(nozzle::echo_verdict);
    return release;
}

const auto kDesconfigFid = row_of<DesconfigFid>(command("DesconfigFid", 1, "(?CI0").with_checksum())
                               .fields_from(configuration<kIdentificationOff>)
                               .judged(Judge::anything())
                               .writes(cmd::nothing)
                               .then_sends(release_nozzle());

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
VN_EXPORT void ConfigFid(std::int32_t first, std::int32_t second) { cmd::run(kConfigFid, first, second); }
VN_EXPORT void DesconfigFid(std::int32_t first, std::int32_t second) { cmd::run(kDesconfigFid, first, second); }
