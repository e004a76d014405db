// Field codecs shared by several families: the fixed four-digit price of
// the price commands, the decimal layout code of a sale reply, the
// hexadecimal duration of a sale, and the digit fields the sale decoders
// split at a decimal comma. All of them use the library's own conversions
// (decimal comma) and never the process locale; none of them fails.
#pragma once

#include <cstddef>
#include <cstdint>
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

// value as a fixed number of digits without separator, as the price
// commands carry it: the general form split at the comma, the fraction
// padded with "0" to `fraction` digits, the integer part padded in front to
// total - fraction, the two joined and cut to four characters. Excess
// fraction digits are cut, not rounded: (4, 3, 1.2345) -> "1234";
// (4, 2, 4.5) -> "0450"; (4, 4, 0.1234) -> "0123".
std::string format_fixed_digits(unsigned total, unsigned fraction, double value);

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
