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
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"
#include "veltranova.h"

using namespace vn;
using nozzle::Judgement;
using nozzle::Kind;
using nozzle::Order;
using nozzle::u8;

namespace {

constexpr std::uint32_t kPriceTimeoutMs = 2000;
constexpr std::size_t kCountedCapacity = 255;
constexpr unsigned kPriceDigits = 4;

// ---- the table ----

constexpr Kind kAlteraPreco{"AlteraPreco", kPriceTimeoutMs, Judgement::echo, 'U'};
constexpr Kind kRefAltPreco{"RefAltPreco", kPriceTimeoutMs, Judgement::echo, 'U'};
constexpr Kind kSetAlteraPreco{"SetAlteraPreco", kPriceTimeoutMs, Judgement::echo, 'U'};
constexpr Kind kCobAlteraPreco{"CobAlteraPreco", kPriceTimeoutMs, Judgement::echo, 'U'};
constexpr Kind kSTRefAltPreco{"STRefAltPreco", kPriceTimeoutMs, Judgement::echo, 'U'};
constexpr Kind kVbSetPrice{"AlteraPreco", kPriceTimeoutMs, Judgement::exact, 'U'};

// ---- the orders ----

// "(&U" + nozzle + field + digits; the echo is checked against nozzle.
Order price_order(const std::string& code, std::string_view field_and_digits, std::size_t cut = 0) {
    return Order{nozzle::frame("(&U", code + std::string(field_and_digits), cut), code};
}

nozzle::Built numeric_order(const std::string& code, double price, u8 decimals, std::size_t cut) {
    std::string why;
    const std::optional<std::string> digits = protocol::price_digits(decimals, price, &why);
    if (!digits) return nozzle::Built::refused(why);
    return price_order(code, "00" + *digits, cut);
}

// One text: characters 1-2 the nozzle code, 3-6 the price digits (fewer
// when it is shorter; nothing is measured).
Order one_text_order(const std::string& text) {
    return price_order(nozzle::first(text, 2), "00" + nozzle::part(text, 2, kPriceDigits));
}

std::string counted(const unsigned char* text) { return read_counted(text, kCountedCapacity); }

}  // namespace

VN_EXPORT u8 AlteraPreco(LibString nozzle_code, double price, u8 decimals) {
    return nozzle::run(kAlteraPreco,
                       [&] { return numeric_order(libstr::read(nozzle_code), price, decimals, nozzle::kCut); });
}

VN_EXPORT u8 SetPrice(u8 nozzle_number, double price, u8 decimals) {
    return nozzle::run(kAlteraPreco,
                       [&] { return numeric_order(protocol::hex2(nozzle_number), price, decimals, nozzle::kCut); });
}

VN_EXPORT void RefAltPreco(LibString nozzle_code, double price, u8 decimals, u8* code) {
    nozzle::store(code, [&] {
        return nozzle::run(kRefAltPreco, [&] { return numeric_order(libstr::read(nozzle_code), price, decimals, 0); });
    });
}

VN_EXPORT u8 SetAlteraPreco(LibString text) {
    return nozzle::as_flag(nozzle::run(kSetAlteraPreco, [&] { return one_text_order(libstr::read(text)); }));
}

VN_EXPORT u8 CobAlteraPreco(const unsigned char* text) {
    return nozzle::run(kCobAlteraPreco, [&]() -> nozzle::Built {
        if (!text) return nozzle::Built::refused("no text given");
        return one_text_order(counted(text));
    });
}

// Everything after "(&U" is the caller's; the echo is checked against the
// text's first two characters.
VN_EXPORT int STRefAltPreco(const unsigned char* text) {
    return nozzle::as_int(nozzle::run(kSTRefAltPreco, [&]() -> nozzle::Built {
        if (!text) return nozzle::Built::refused("no text given");
        const std::string t = counted(text);
        return Order{nozzle::frame("(&U", t), nozzle::first(t, 2)};
    }));
}

VN_EXPORT int VB_SetPrice(LibString nozzle_code, LibString digits) {
    return nozzle::as_int(nozzle::run(kVbSetPrice, [&]() -> nozzle::Built {
        const std::string code = libstr::read(nozzle_code), d = libstr::read(digits);
        if (code.size() != 2)
            return nozzle::Built::refused("nozzle text length " + std::to_string(code.size()) + ", not 2");
        if (d.size() != kPriceDigits)
            return nozzle::Built::refused("price digits text length " + std::to_string(d.size()) + ", not 4");
        return price_order(code, "00" + d);
    }));
}

// One text: nozzle code, two field characters, four price digits; the rest
// is ignored.
VN_EXPORT int VB_SetPrice2(LibString text) {
    return nozzle::as_int(nozzle::run(kVbSetPrice, [&]() -> nozzle::Built {
        const std::string t = libstr::read(text);
        if (t.size() < 8) return nozzle::Built::refused("text length " + std::to_string(t.size()) + ", under 8");
        return Order{nozzle::frame("(&U", t.substr(0, 8)), nozzle::first(t, 2)};
    }));
}
