// Field codecs shared by several families: the fixed four-digit price of
// the price commands, the decimal layout code of a sale reply, the
// hexadecimal duration of a sale, and the digit fields the sale decoders
// split at a decimal comma. All of them use the library's own conversions
// (decimal comma) and never the process locale; none of them fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn::protocol {

// The field at 1-based positions pos .. pos + width - 1 of a reply, as far
// as the reply reaches: cut short, or empty, past its end. Never reads
// outside the text.
inline std::string_view reply_field(std::string_view reply, std::size_t pos, std::size_t width) {
    if (pos == 0 || pos > reply.size()) return {};
    return reply.substr(pos - 1, width);
}

// value in the general decimal form: the shortest text of at most 15
// significant digits, decimal comma, no thousands separator (1.5 -> "1,5",
// 2 -> "2", 0.25 -> "0,25"). Exponent form below 0,0001 and from 1E15 on,
// written "1E-5", "1,5E20". A value that is not finite is written "0".
std::string format_general(double value);

// value in the plain decimal form: the digits of the general form, never
// the exponent form (0.00005 -> "0,00005", 1e15 -> "1000000000000000",
// 1.5 -> "1,5"). A value that is not finite is written "0".
std::string format_plain(double value);

// value as a fixed number of digits without separator: the plain form
// split at the comma, the fraction padded with "0" to `fraction` digits,
// the integer part padded in front to total - fraction, the two joined and
// cut to four characters. Excess fraction digits are cut, not rounded:
// (4, 3, 1.2345) -> "1234"; (4, 2, 4.5) -> "0450"; (4, 4, 0.1234) ->
// "0123" (the integer "0" keeps its place). Only digits and a sign come
// out, never an exponent: (4, 4, 0.00005) -> "0000". The price commands
// do not send this form as it stands: see price_digits.
std::string format_fixed_digits(unsigned total, unsigned fraction, double value);

// The four price digits that the price commands send for a price with
// `decimals` decimals, or nullopt when four digits cannot carry it.
//
// A price is sent exactly when 0 <= price < 10^(4 - decimals) and
// decimals <= 4: its whole part in 4 - decimals places ("0" in front; no
// place at all with 4 decimals), then its first `decimals` fraction
// digits, both taken from the plain decimal text (15 significant digits),
// so that binary rounding changes nothing and excess decimals are cut, not
// rounded. (1.239, 3) -> "1239", (0.1234, 4) -> "1234", (0, 4) -> "0000",
// (9.999, 3) -> "9999"; (10, 3), (1.5, 4), (-0.5, 2), (1, 5) and values
// that are not finite are not sent. A value whose 15-digit text reaches
// 10^(4 - decimals) (9.9999999999999999 with 3 decimals is written "10")
// is not sent either. `why`, when given, receives the reason of a refusal.
std::optional<std::string> price_digits(unsigned decimals, double price, std::string* why = nullptr);

// The six value characters that the preset commands send for a value, or
// nullopt when six characters cannot carry it exactly.
//
// The value is written in the plain decimal form (decimal comma, up to 15
// significant digits) and filled with "0" on the left up to six: 50 ->
// "000050", 12.5 -> "0012,5", 0.25 -> "000,25", 123456 -> "123456". A
// value that is negative or not finite, or whose text has more than six
// characters (1234567, 12345.67, 123456.5, 0.00001 written "0,00001"), is
// not sent: no fraction or digit is dropped. `why`, when given, receives
// the reason of a refusal.
std::optional<std::string> preset_characters(double value, std::string* why = nullptr);

// Where the decimal comma sits in the amount (six digits), unit price (four)
// and volume (six) fields of a sale reply: each count is the number of
// integer digits of its field.
struct DecimalLayout {
    std::uint8_t amount_digits;
    std::uint8_t price_digits;
    std::uint8_t volume_digits;
    bool known;  // both characters of the code were in the table
};

// The layout code's first character is the number of decimal places of the
// price ("0" to "4"); its letter sets amount and volume: "A" 4/4, "E" 4/3,
// "F" 3/3, "B" 3/4 integer digits. "3E" -> price 1, amount 4, volume 3.
//
// Codes outside the table (the controller never sends them) are decoded so
// that the digits keep their plain reading rather than an invented split:
// a first character that is not "0" to "4" gives a price without decimals
// (4 integer digits), any other letter (or a missing one) the split of "A",
// amount and volume with two decimals. `known` is then false.
DecimalLayout decode_decimal_layout(std::string_view code);

// A count of seconds in hexadecimal digits (four in every reply) as
// "hh:mm:ss": "0E11" -> "01:00:01", "FFFF" -> "18:12:15". Upper or lower case
// digits. A count that is empty, longer than eight digits or holds anything
// but hexadecimal digits reads as 0 seconds: "00:00:00", the duration of
// the empty sale.
std::string seconds_to_clock(std::string_view count);

// A digit field whose first `integer_digits` characters are the integer
// part and the rest the decimals, read as the decimal text
// integer + "," + fraction with the library's conversion (blanks around
// the number and a sign are accepted, as that conversion accepts them).
// A field that is not such a number reads as 0.
double split_number(std::string_view digits, std::size_t integer_digits);

// A decimal integer field ("0042" -> 42); a field that does not convert
// (non-digits, empty, beyond 32 bits) reads as 0.
std::int32_t field_int(std::string_view digits);

// A money value as the library's fixed-point number: value times 10000,
// rounded to the nearest integer, ties to even. Non-finite or out of range
// values give 0.
long long to_fixed_point(double value);

}  // namespace vn::protocol
