// The price change "(&U" + nozzle code + "00" + four price digits, with
// its checksum. The exports differ in how the nozzle and the price reach
// the library (a text, a number, a counted string, one text holding both)
// and in how the outcome goes back; all of them send through one path and
// judge the reply by CheckNozzleEcho or, in the VB_ flavours, by exact
// comparison with the acknowledgement "(U" + nozzle code + ")".
//
// A price given as a number is sent exactly when its four digits carry it
// (price_digits): 0 <= price < 10^(4 - decimals) with at most 4 decimals,
// the whole part in 4 - decimals places and the first `decimals` fraction
// digits of its decimal text (1.239 with 3 -> 1239, 0.1234 with 4 -> 1234,
// 0 with 4 -> 0000). Any other price is not sent: the export reports it
// not acknowledged (code 0, Boolean 0) and the trace log shows one
// "NOT SENT" line with the trace name and the reason. Cutting it to four
// digits would give the controller another price than the one asked for
// (12.5 with 3 decimals would be set as 1.250). The text flavours that
// measure their texts (VB_SetPrice, VB_SetPrice2) trace their refusals
// the same way.
#include "exports/family.h"
#include "exports/nozzle_commands.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"

namespace {

constexpr unsigned kPriceDigits = 4;

// "(&U" + nozzle code + field + digits with the checksum; the exports whose
// frame is cut cut it to 75 characters.
using nozzle::price_command;
constexpr cmd::Command kAlteraPreco = price_command("AlteraPreco").cut_to(protocol::kFrameCut);

// The reply judged by CheckNozzleEcho against the code, or (VB_) as the
// exact acknowledgement "(U" + code + ")".
constexpr Judge kEcho = Judge::verdict_of(nozzle::echo_verdict);
constexpr Judge kExact = Judge::verdict_of(cmd::exact_echo<'U'>);

// ---- the fields ----

std::optional<Fields> numeric(const std::string& code, double price, u8 decimals) {
    std::string why;
    const std::optional<std::string> digits = protocol::price_digits(decimals, price, &why);
    if (!digits) return Fields::refused(why);
    return Fields{protocol::price_fields(code, *digits), code};
}

// One text: characters 1-2 the nozzle code, 3-6 the price digits (fewer
// when it is shorter; nothing is measured).
std::optional<Fields> one_text(const std::string& text) {
    const std::string code = nozzle::first(text, 2);
    return Fields{protocol::price_fields(code, nozzle::part(text, 2, kPriceDigits)), code};
}

std::optional<Fields> counted_text(const unsigned char* text) {
    if (!text) return Fields::refused("no text given");
    return one_text(read_counted(text, cmd::kCountedMax));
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

const auto kAlteraPrecoRow = row_of<AlteraPreco>(kAlteraPreco)
                                 .fields_from([](LibString nozzle_code, double price, u8 decimals) {
                                     return numeric(libstr::read(nozzle_code), price, decimals);
                                 })
                                 .judged(kEcho)
                                 .writes(code);

const auto kSetPrice = row_of<SetPrice>(kAlteraPreco)
                           .fields_from([](u8 nozzle_number, double price, u8 decimals) {
                               return numeric(protocol::hex2(nozzle_number), price, decimals);
                           })
                           .judged(kEcho)
                           .writes(code);

// The code goes to the caller's byte; without it nothing is sent.
const auto kRefAltPreco = row_of<RefAltPreco>(price_command("RefAltPreco"))
                              .needs({3})
                              .fields_from([](LibString nozzle_code, double price, u8 decimals, u8*) {
                                  return numeric(libstr::read(nozzle_code), price, decimals);
                              })
                              .judged(kEcho)
                              .writes([](const Answer& a, LibString, double, u8, u8* out) {
                                  *out = a.verdict;
                                  return 0;
                              })
                              .fails_writing([](LibString, double, u8, u8* out) { *out = 0; });

const auto kSetAlteraPreco = row_of<SetAlteraPreco>(price_command("SetAlteraPreco"))
                                 .fields_from([](LibString text) { return one_text(libstr::read(text)); })
                                 .judged(kEcho)
                                 .writes(acknowledged);

const auto kCobAlteraPreco =
    row_of<CobAlteraPreco>(price_command("CobAlteraPreco")).fields_from(counted_text).judged(kEcho).writes(code);

// Everything after "(&U" is the caller's; the echo is checked against the
// text's first two characters.
const auto kSTRefAltPreco = row_of<STRefAltPreco>(price_command("STRefAltPreco"))
                                .fields_from([](const unsigned char* text) -> std::optional<Fields> {
                                    if (!text) return Fields::refused("no text given");
                                    const std::string t = read_counted(text, cmd::kCountedMax);
                                    return Fields{t, nozzle::first(t, 2)};
                                })
                                .judged(kEcho)
                                .writes(acknowledged);

const auto kVbSetPrice =
    row_of<VB_SetPrice>(price_command("AlteraPreco"))
        .fields_from([](LibString nozzle_code, LibString digits) -> std::optional<Fields> {
            const std::string c = libstr::read(nozzle_code), d = libstr::read(digits);
            if (c.size() != 2) return Fields::refused("nozzle text length " + std::to_string(c.size()) + ", not 2");
            if (d.size() != kPriceDigits)
                return Fields::refused("price digits text length " + std::to_string(d.size()) + ", not 4");
            return Fields{protocol::price_fields(c, d), c};
        })
        .judged(kExact)
        .writes(acknowledged);

// One text: nozzle code, two field characters, four price digits; the rest
// is ignored.
const auto kVbSetPrice2 = row_of<VB_SetPrice2>(price_command("AlteraPreco"))
                              .fields_from([](LibString text) -> std::optional<Fields> {
                                  const std::string t = libstr::read(text);
                                  if (t.size() < 8)
                                      return Fields::refused("text length " + std::to_string(t.size()) + ", under 8");
                                  return Fields{t.substr(0, 8), nozzle::first(t, 2)};
                              })
                              .judged(kExact)
                              .writes(acknowledged);

}  // namespace

VN_EXPORT u8 AlteraPreco(LibString nozzle_code, double price, u8 decimals) {
    return cmd::run(kAlteraPrecoRow, nozzle_code, price, decimals);
}
VN_EXPORT u8 SetPrice(u8 nozzle_number, double price, u8 decimals) {
    return cmd::run(kSetPrice, nozzle_number, price, decimals);
}
VN_EXPORT void RefAltPreco(LibString nozzle_code, double price, u8 decimals, u8* code) {
    cmd::run(kRefAltPreco, nozzle_code, price, decimals, code);
}
VN_EXPORT u8 SetAlteraPreco(LibString text) { return cmd::run(kSetAlteraPreco, text); }
VN_EXPORT u8 CobAlteraPreco(const unsigned char* text) { return cmd::run(kCobAlteraPreco, text); }
VN_EXPORT int STRefAltPreco(const unsigned char* text) { return cmd::run(kSTRefAltPreco, text); }
VN_EXPORT int VB_SetPrice(LibString nozzle_code, LibString digits) {
    return cmd::run(kVbSetPrice, nozzle_code, digits);
}
VN_EXPORT int VB_SetPrice2(LibString text) { return cmd::run(kVbSetPrice2, text); }
