// The preset "(&P" + nozzle code + six value characters, with its checksum,
// and the identified preset "(?F" that ties a preset to an identification
// tag. The "(&P" exports differ in how the nozzle and the value reach the
// library and in how the outcome goes back; all of them send through one
// path. Their replies are judged by CheckNozzleEcho, or, in VB_PresetPump
// and PresetId, by exact comparison with the acknowledgement.
//
// A value given as a number is written as the library writes numbers
// (decimal comma, shortest form, up to fifteen significant digits), cut to
// six characters and filled with "0" on the left: 50 gives 000050, 12.5
// gives 0012,5 (the comma goes into the frame; the controller decides what
// it makes of it), 1234.5678 gives 1234,5. A value whose whole part (sign
// included) does not fit the six characters, or that is only written in
// the exponent form, is not sent and the export reports it not
// acknowledged: cutting 1234567 to 123456 would preset another quantity
// than the one asked for.
#include <algorithm>
#include <cmath>
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "protocol/codecs.h"
#include "text/convert.h"
#include "veltranova.h"

using namespace vn;
using nozzle::Judgement;
using nozzle::Kind;
using nozzle::Order;
using nozzle::u8;

namespace {

constexpr std::uint32_t kPresetTimeoutMs = 1000;
constexpr std::size_t kValueWidth = 6;
constexpr std::size_t kTagWidth = 16;
constexpr std::size_t kCountedCapacity = 255;

// ---- the table ----

constexpr Kind kPreset{"Preset", kPresetTimeoutMs, Judgement::echo, 'P'};
constexpr Kind kRefPreset{"RefPreset", kPresetTimeoutMs, Judgement::echo, 'P'};
constexpr Kind kSetPreset{"SetPreset", kPresetTimeoutMs, Judgement::echo, 'P'};
constexpr Kind kCobPreset{"CobPreset", kPresetTimeoutMs, Judgement::echo, 'P'};
constexpr Kind kVbPresetPump{"Preset", kPresetTimeoutMs, Judgement::exact, 'P'};
constexpr Kind kPresetId{"Preset", kPresetTimeoutMs, Judgement::exact, 'F'};

// ---- the orders ----

// text cut to `width` characters and filled with "0" on the left up to it.
std::string fixed_width(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    text.insert(0, width - text.size(), '0');
    return text;
}

// The six value characters of a number, or nullopt when they cannot carry
// its whole part.
std::optional<std::string> value_characters(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const std::string general = protocol::format_general(value);
    if (general.find('E') != std::string::npos) return std::nullopt;
    const std::size_t whole_part = std::min(general.find(text::settings().decimal_separator), general.size());
    if (whole_part > kValueWidth) return std::nullopt;
    return fixed_width(general, kValueWidth);
}

Order preset_order(const std::string& code, std::string_view value) {
    return Order{nozzle::frame("(&P", code + std::string(value)), code};
}

std::optional<Order> numeric_order(LibString nozzle_code, double value) {
    const std::optional<std::string> v = value_characters(value);
    if (!v) return std::nullopt;
    return preset_order(libstr::read(nozzle_code), *v);
}

// One text: characters 1-2 the nozzle code, 3-8 the value (fewer when it
// is shorter; nothing is measured).
Order one_text_order(const std::string& text) {
    return preset_order(nozzle::first(text, 2), nozzle::part(text, 2, kValueWidth));
}

// The identified preset: nozzle code, "P", tag (at most 16 characters, a
// shorter one at its own length), the two switches, six value digits, two
// number digits and eight "0".
std::optional<Order> identified_order(LibString nozzle_code, LibString tag, u8 first_flag, u8 second_flag, int value,
                                      int number) {
    const std::string v = std::to_string(value);
    if (v.size() > kValueWidth) return std::nullopt;  // a value the six digits cannot carry
    const std::string code = nozzle::first(libstr::read(nozzle_code), 2);
    std::string fields = code + "P" + nozzle::first(libstr::read(tag), kTagWidth);
    fields += first_flag ? 'C' : 'F';
    fields += second_flag ? 'S' : 'N';
    fields += fixed_width(v, kValueWidth);
    fields += fixed_width(std::to_string(number), 2);
    fields += "00000000";
    return Order{nozzle::frame("(?F", fields), code};
}

}  // namespace

VN_EXPORT u8 Preset(LibString nozzle_code, double value) {
    return nozzle::run(kPreset, [&] { return numeric_order(nozzle_code, value); });
}

VN_EXPORT void RefPreset(LibString nozzle_code, double value, u8* code) {
    nozzle::store(code, [&] { return nozzle::run(kRefPreset, [&] { return numeric_order(nozzle_code, value); }); });
}

VN_EXPORT u8 SetPreset(LibString text) {
    return nozzle::as_flag(nozzle::run(kSetPreset, [&] { return one_text_order(libstr::read(text)); }));
}

VN_EXPORT u8 CobPreset(const unsigned char* text) {
    return nozzle::run(kCobPreset, [&]() -> std::optional<Order> {
        if (!text) return std::nullopt;
        return one_text_order(read_counted(text, kCountedCapacity));
    });
}

VN_EXPORT int VB_PresetPump(LibString nozzle_code, LibString value) {
    return nozzle::as_int(nozzle::run(kVbPresetPump, [&]() -> std::optional<Order> {
        const std::string code = libstr::read(nozzle_code), v = libstr::read(value);
        if (code.size() < 2 || v.size() < kValueWidth) return std::nullopt;
        return preset_order(nozzle::first(code, 2), nozzle::first(v, kValueWidth));
    }));
}

VN_EXPORT u8 PresetId(LibString nozzle_code, LibString tag, u8 first_flag, u8 second_flag, int value, int number) {
    return nozzle::run(kPresetId,
                       [&] { return identified_order(nozzle_code, tag, first_flag, second_flag, value, number); });
}
