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
#include "exports/family.h"
#include "exports/nozzle_commands.h"
#include "exports/record_commands.h"
#include "protocol/codecs.h"

namespace {

constexpr std::uint32_t kPresetTimeoutMs = protocol::kNozzlePreset.timeout_ms;
constexpr std::size_t kValueWidth = 6;
constexpr std::size_t kTagWidth = 16;
constexpr int kLargestIdentifiedValue = 999999;

// "(&P" + nozzle code + the value's six characters, with the checksum.
constexpr cmd::Command preset_command(std::string_view trace_name) {
    return cmd::command(trace_name, kPresetTimeoutMs, protocol::kNozzlePreset.head).with_checksum();
}
constexpr Judge kEcho = Judge::verdict_of(nozzle::echo_verdict);

// ---- the fields ----

std::optional<Fields> numeric(LibString nozzle_code, double value) {
    std::string why;
    const std::optional<std::string> v = protocol::preset_characters(value, &why);
    if (!v) return Fields::refused(why);
    const std::string code = libstr::read(nozzle_code);
    return Fields{protocol::preset_fields(code, *v), code};
}

// One text: characters 1-2 the nozzle code, 3-8 the value (fewer when it is
// shorter; nothing is measured).
std::optional<Fields> one_text(const std::string& text) {
    const std::string code = nozzle::first(text, 2);
    return Fields{protocol::preset_fields(code, nozzle::part(text, 2, kValueWidth)), code};
}

// The identified preset "(?F" + code + "P" + tag + the two flags + the value
// and the number in fixed width + "00000000"; the value 0 to 999999 only.
std::optional<Fields> identified(LibString nozzle_code, LibString tag, u8 first_flag, u8 second_flag, int value,
                                 int number) {
    if (value < 0 || value > kLargestIdentifiedValue)
        return Fields::refused("value " + std::to_string(value) + " outside 0 to 999999");
    const std::string code = nozzle::first(libstr::read(nozzle_code), 2);
    std::string fields = code + "P" + nozzle::first(libstr::read(tag), kTagWidth);
    fields += first_flag ? 'C' : 'F';
    fields += second_flag ? 'S' : 'N';
    fields += fields::cut_and_pad(std::to_string(value), kValueWidth);
    fields += fields::cut_and_pad(std::to_string(number), 2);
    fields += "00000000";
    return Fields{fields, code};
}

// ---- the results ----

template <class R, class... A>
R code(const Answer& a, A...) {
    return a.verdict;
}
template <class R, class... A>
R acknowledged(const Answer& a, A...) {
    return a.verdict == nozzle::kAcknowledged ? 1 : 0;
}

// ---- the table ----

const auto kPreset = row_of<Preset>(preset_command("Preset")).fields_from(numeric).judged(kEcho).writes(code);

// The code goes to the caller's byte; without it nothing is sent.
const auto kRefPreset =
    row_of<RefPreset>(preset_command("RefPreset"))
        .needs({2})
        .fields_from([](LibString nozzle_code, double value, u8*) { return numeric(nozzle_code, value); })
        .judged(kEcho)
        .writes([](const Answer& a, LibString, double, u8* out) {
            *out = a.verdict;
            return 0;
        })
        .fails_writing([](LibString, double, u8* out) { *out = 0; });

const auto kSetPreset = row_of<SetPreset>(preset_command("SetPreset"))
                            .fields_from([](LibString text) { return one_text(libstr::read(text)); })
                            .judged(kEcho)
                            .writes(acknowledged);

const auto kCobPreset = row_of<CobPreset>(preset_command("CobPreset"))
                            .fields_from([](const unsigned char* text) -> std::optional<Fields> {
                                if (!text) return Fields::refused("no text given");
                                return one_text(read_counted(text, cmd::kCountedMax));
                            })
                            .judged(kEcho)
                            .writes(code);

// The VB_ form: the exact acknowledgement "(P" + code + ")".
const auto kVbPresetPump =
    row_of<VB_PresetPump>(preset_command("Preset"))
        .fields_from([](LibString nozzle_code, LibString value) -> std::optional<Fields> {
            const std::string c = libstr::read(nozzle_code), v = libstr::read(value);
            if (c.size() < 2) return Fields::refused("nozzle text length " + std::to_string(c.size()) + ", under 2");
            if (v.size() < kValueWidth)
                return Fields::refused("value text length " + std::to_string(v.size()) + ", under 6");
            const std::string code2 = nozzle::first(c, 2);
            return Fields{protocol::preset_fields(code2, nozzle::first(v, kValueWidth)), code2};
        })
        .judged(Judge::verdict_of(cmd::exact_echo<'P'>))
        .writes(acknowledged);

// The identified preset: acknowledged exactly by "(F" + code + ")".
const auto kPresetId = row_of<PresetId>(cmd::command("Preset", kPresetTimeoutMs, "(?F").with_checksum())
                           .fields_from(identified)
                           .judged(Judge::verdict_of(cmd::exact_echo<'F'>))
                           .writes(acknowledged);

}  // namespace

VN_EXPORT u8 Preset(LibString nozzle_code, double value) { return cmd::run(kPreset, nozzle_code, value); }
VN_EXPORT void RefPreset(LibString nozzle_code, double value, u8* code) {
    cmd::run(kRefPreset, nozzle_code, value, code);
}
VN_EXPORT u8 SetPreset(LibString text) { return cmd::run(kSetPreset, text); }
VN_EXPORT u8 CobPreset(const unsigned char* text) { return cmd::run(kCobPreset, text); }
VN_EXPORT int VB_PresetPump(LibString nozzle_code, LibString value) {
    return cmd::run(kVbPresetPump, nozzle_code, value);
}
VN_EXPORT u8 PresetId(LibString nozzle_code, LibString tag, u8 first_flag, u8 second_flag, int value, int number) {
    return cmd::run(kPresetId, nozzle_code, tag, first_flag, second_flag, value, number);
}
