// The price change "(&U" + nozzle code + "00" + four price digits, with
// its checksum. The exports differ in how the nozzle and the price reach
// the library (a text, a number, a counted string, one text holding both)
// and in how the outcome goes back; all of them send through one path and
// judge the reply by CheckNozzleEcho or, in the VB_ flavours, by exact
// comparison with the acknowledgement "(U" + nozzle code + ")".
//
// A price given as a number is written with FormatFixedDigits (four digits,
// the caller's count of decimals, excess decimals cut). A price that four
// digits cannot carry is not sent at all, and the export reports it not
// acknowledged (code 0, Boolean 0): a negative price, or one whose integer
// part as written has more characters than 4 minus the decimals (12.5 with
// 3 decimals, any price with 4 decimals or more, a value written in the
// exponent form). Cutting it to four digits would give the controller
// another price than the one asked for (12.5 would be set as 1.250).
#include <algorithm>
#include <cmath>
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"
#include "text/convert.h"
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

// The four digits of a numeric price, or nullopt when they cannot carry it.
std::optional<std::string> price_digits(double price, u8 decimals) {
    if (!std::isfinite(price) || price < 0) return std::nullopt;
    const std::string general = protocol::format_general(price);
    const std::string integer_part = general.substr(0, general.find(text::settings().decimal_separator));
    for (char c : integer_part)
        if (c < '0' || c > '9') return std::nullopt;  // the exponent form
    // With four decimals or more no integer part fits, not even the "0" that
    // FormatFixedDigits writes in front (0,1234 would go out as 0123).
    if (decimals >= kPriceDigits || integer_part.size() > kPriceDigits - decimals) return std::nullopt;
    return protocol::format_fixed_digits(kPriceDigits, decimals, price);
}

// "(&U" + nozzle + field + digits; the echo is checked against nozzle.
Order price_order(const std::string& code, std::string_view field_and_digits, std::size_t cut = 0) {
    return Order{nozzle::frame("(&U", code + std::string(field_and_digits), cut), code};
}

std::optional<Order> numeric_order(const std::string& code, double price, u8 decimals, std::size_t cut) {
    const std::optional<std::string> digits = price_digits(price, decimals);
    if (!digits) return std::nullopt;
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
    return nozzle::run(kCobAlteraPreco, [&]() -> std::optional<Order> {
        if (!text) return std::nullopt;
        return one_text_order(counted(text));
    });
}

// Everything after "(&U" is the caller's; the echo is checked against the
// text's first two characters.
VN_EXPORT int STRefAltPreco(const unsigned char* text) {
    return nozzle::as_int(nozzle::run(kSTRefAltPreco, [&]() -> std::optional<Order> {
        if (!text) return std::nullopt;
        const std::string t = counted(text);
        return Order{nozzle::frame("(&U", t), nozzle::first(t, 2)};
    }));
}

VN_EXPORT int VB_SetPrice(LibString nozzle_code, LibString digits) {
    return nozzle::as_int(nozzle::run(kVbSetPrice, [&]() -> std::optional<Order> {
        const std::string code = libstr::read(nozzle_code), d = libstr::read(digits);
        if (code.size() != 2 || d.size() != kPriceDigits) return std::nullopt;
        return price_order(code, "00" + d);
    }));
}

// One text: nozzle code, two field characters, four price digits; the rest
// is ignored.
VN_EXPORT int VB_SetPrice2(LibString text) {
    return nozzle::as_int(nozzle::run(kVbSetPrice, [&]() -> std::optional<Order> {
        const std::string t = libstr::read(text);
        if (t.size() < 8) return std::nullopt;
        return Order{nozzle::frame("(&U", t.substr(0, 8)), nozzle::first(t, 2)};
    }));
}
