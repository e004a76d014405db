/*
 * Writes the fields of one sale as the reply text of a chosen layout and closes it with that
 * layout's checksum. render_sale joins the fields in wire order through small helpers that build
 * on each other: the standard fields open the long ones, and the identified layouts add tags
 * behind those. Nothing here checks or pads a field, so one character too many or too few shifts
 * all the positions after it. The remaining functions work on finished texts or names and keep no
 * state between calls.
 */
#include "sale.h"

#include "frame.h"

namespace vsim {

namespace {

const char kHex[] = "0123456789ABCDEF";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Picks the high and the low four bits in turn, so 0x3F gives "3F"; bits above the lowest eight
// are dropped.
std::string hex2(unsigned value) { return {kHex[(value >> 4) & 0xFu], kHex[value & 0xFu]}; }

// Positions 2-31 of every standard reply: amount, volume, price, layout
// code, duration, nozzle, day, hour, minute.
std::string standard_fields(const SaleFields& f) {
    return f.amount + f.volume + f.price + f.code + f.seconds + f.nozzle + f.day + f.hour + f.minute;
}

// Positions 2-49 of the long form: the standard fields, then month, number,
// totalizer and the status pair.
std::string long_fields(const SaleFields& f) {
    return standard_fields(f) + f.month + f.number + f.totalizer + f.status;
}

// "(" + letter + body + checksum + ")": the identified replies sum the body
// only, the letter after the "(" is not part of the checksum.
std::string with_letter(const std::string& letter, const std::string& body) {
    return "(" + letter + body + checksum_hex(body) + ")";
}

}  // namespace

const char* layout_name(SaleLayout layout) {
    switch (layout) {
    case SaleLayout::short_form:
        return "short";
    case SaleLayout::long_form:
        return "long";
    case SaleLayout::identified:
        return "fid";
    case SaleLayout::doubly_identified:
        return "fid2";
    case SaleLayout::fiscal:
        return "paf";
    case SaleLayout::raw:
        return "raw";
    }
    return "?";
}

bool layout_from_name(std::string_view name, SaleLayout* layout) {
    // Compares with what layout_name writes, so the two directions cannot drift apart, but a new
    // layout must be added to this list too. "raw" is found as well, and a caller that cannot use
    // it has to refuse it.
    for (SaleLayout l : {SaleLayout::short_form, SaleLayout::long_form, SaleLayout::identified,
                         SaleLayout::doubly_identified, SaleLayout::fiscal, SaleLayout::raw}) {
        if (name == layout_name(l)) {
            *layout = l;
            return true;
        }
    }
    return false;
}

std::string pair_checksum(std::string_view pairs) {
    unsigned sum = 0;
    // Steps by two and stops before a lone last character, which is left out of the sum. For
    // example "000150" adds 0x00, 0x01 and 0x50 and gives "51".
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int hi = hex_digit(pairs[i]);
        const int lo = hex_digit(pairs[i + 1]);
        sum += static_cast<unsigned>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
    }
    return hex2(sum & 0xFFu);
}

std::string render_sale(const SaleFields& f, SaleLayout layout) {
    switch (layout) {
    case SaleLayout::short_form: {
        const std::string fields = standard_fields(f);
        return "(" + fields + pair_checksum(fields) + ")";
    }
    case SaleLayout::long_form:
        return with_checksum("(" + long_fields(f));
    case SaleLayout::identified:
        return with_letter(f.letter_fid, long_fields(f) + f.tag + f.spare);
    case SaleLayout::doubly_identified:
        return with_letter(f.letter_fid2, long_fields(f) + f.tag + f.tag2 + f.spare2);
    case SaleLayout::fiscal:
        // This layout places the status pair last, after both tags, and not behind the totalizer
        // as the long form does. With the 30 standard characters at positions 13-42 and the two
        // checksum digits, the default widths add up to 123.
        return with_checksum("(" + f.head + f.kind + f.ref + standard_fields(f) + f.month + f.year + f.n1 + f.d1 +
                             f.d2 + f.n2 + f.n3 + f.n4 + f.n5 + f.tag + f.tag2 + f.status);
    case SaleLayout::raw:
        break;
    }
    // A raw sale has no fields to write; its text is kept by the sale itself.
    return "";
}

std::string spoil_checksum(std::string text) {
    const std::size_t n = text.size();
    // Four characters are the least that hold an opening character, two digits and the ")".
    if (n < 4 || text[n - 1] != ')') return text;
    const int hi = hex_digit(text[n - 3]);
    const int lo = hex_digit(text[n - 2]);
    const unsigned next = hi < 0 || lo < 0 ? 0u : static_cast<unsigned>(hi * 16 + lo + 1);
    // The mask makes the value wrap: "3F" becomes "40" and "FF" becomes "00".
    const std::string digits = hex2(next & 0xFFu);
    text[n - 3] = digits[0];
    text[n - 2] = digits[1];
    return text;
}

bool decimal_places(std::string_view code, int* amount, int* volume, int* price) {
    // The outputs count only when the result is true, because the price is already written before
    // the letter is checked.
    if (code.size() != 2 || code[0] < '0' || code[0] > '4') return false;
    *price = code[0] - '0';
    switch (code[1]) {
    case 'A':
        *amount = 2;
        *volume = 2;
        return true;
    case 'B':
        *amount = 3;
        *volume = 2;
        return true;
    case 'E':
        *amount = 2;
        *volume = 3;
        return true;
    case 'F':
        *amount = 3;
        *volume = 3;
        return true;
    default:
        return false;
    }
}

}  // namespace vsim
