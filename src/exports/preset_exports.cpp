// The preset "(&P" + nozzle code + six value characters, with its checksum,
// and the identified preset "(?F" that ties a preset to an identification
// tag. The "(&P" exports differ in how the nozzle and the value reach the
// library and in how the outcome goes back; all of them send through one
// path. Their replies are judged by CheckNozzleEcho, or, in VB_PresetPump
// and PresetId, by exact comparison with the acknowledgement.
//
// A value given as a number is sent only when the six characters carry it
// exactly (preset_characters): written as the library writes numbers
// (decimal comma, no exponent, up to fifteen significant digits) and
// filled with "0" on the left: 50 gives 000050, 12.5 gives 0012,5 (the
// comma goes into the frame; the controller decides what it makes of it).
// A negative value, or one whose text has more than six characters
// (1234567, 12345.67, 123456.5), is not sent: the export reports it not
// acknowledged and the trace log shows one "NOT SENT" line with the trace
// name and the reason. Cutting it would preset another quantity than the
// one asked for. PresetId sends values 0 to 999999 only; its two-digit
// number keeps its cut to the first two characters.
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "protocol/codecs.h"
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
constexpr int kLargestIdentifiedValue = 999999;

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

Order preset_order(const std::string& code, std::string_view value) {
    return Order{nozzle::frame("(&P", code + std::string(value)), code};
}

nozzle::Built numeric_order(LibString nozzle_code, double value) {
    std::string why;
    const std::optional<std::string> v = protocol::preset_characters(value, &why);
    if (!v) return nozzle::Built::refused(why);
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
nozzle::Built identified_order(LibString nozzle_code, LibString tag, u8 first_flag, u8 second_flag, int value,
                               int number) {
    if (value < 0 || value > kLargestIdentifiedValue)
        return nozzle::Built::refused("value " + std::to_string(value) + " outside 0 to 999999");
    const std::string v = std::to_string(value);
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
    return nozzle::run(kCobPreset, [&]() -> nozzle::Built {
        if (!text) return nozzle::Built::refused("no text given");
        return one_text_order(read_counted(text, kCountedCapacity));
    });
}

VN_EXPORT int VB_PresetPump(LibString nozzle_code, LibString value) {
    return nozzle::as_int(nozzle::run(kVbPresetPump, [&]() -> nozzle::Built {
        const std::string code = libstr::read(nozzle_code), v = libstr::read(value);
        if (code.size() < 2)
            return nozzle::Built::refused("nozzle text length " + std::to_string(code.size()) + ", under 2");
        if (v.size() < kValueWidth)
            return nozzle::Built::refused("value text length " + std::to_string(v.size()) + ", under 6");
        return preset_order(nozzle::first(code, 2), nozzle::first(v, kValueWidth));
    }));
}

VN_EXPORT u8 PresetId(LibString nozzle_code, LibString tag, u8 first_flag, u8 second_flag, int value, int number) {
    return nozzle::run(kPresetId,
                       [&] { return identified_order(nozzle_code, tag, first_flag, second_flag, value, number); });
}
