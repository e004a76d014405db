// The sale replies of the controller: the standard short (34 characters) and
// long (52) forms, the identified (75), doubly identified (87) and fiscal
// (123) layouts, each written from the fields of one sale with its checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vsim {

enum class SaleLayout : std::uint8_t {
    short_form,         // "(&A)": 34 characters, checksum over hexadecimal pairs
    long_form,          // "(&A)": 52 characters
    identified,         // "(&A67)": "(A" + long form fields + tag + spare, 75 characters
    doubly_identified,  // "(&@66)": "(@" + long form fields + two tags + spare, 87 characters
    fiscal,             // "(&A299)": a layout of its own, 123 characters
    raw,                // a reply text given as it stands
};

// "short", "long", "fid", "fid2", "paf", "raw".
const char* layout_name(SaleLayout layout);
bool layout_from_name(std::string_view name, SaleLayout* layout);

// One sale as the controller writes it: every field holds its characters on
// the wire, at its width (digits unless stated otherwise).
struct SaleFields {
    std::string amount = "000000";  // 6, split by the decimal layout code
    std::string volume = "000000";  // 6
    std::string price = "0000";     // 4
    std::string code = "3A";        // decimal layout code: price decimals + A/B/E/F
    std::string seconds = "0000";   // 4 hexadecimal digits: the fuelling's duration
    std::string nozzle = "01";      // nozzle code
    std::string day = "01";
    std::string hour = "00";
    std::string minute = "00";
    std::string month = "01";               // long form and after
    std::string year = "00";                // fiscal layout only
    std::string number = "0000";            // 4, long form
    std::string totalizer = "0000000000";   // 10: 8 integer digits, 2 decimals
    std::string status = "00";              // the status pair
    std::string tag = "0000000000000000";   // 16 characters, identified layouts and fiscal
    std::string tag2 = "0000000000000000";  // 16, doubly identified and fiscal
    std::string spare = "000000";           // identified: the 6 characters after the tag
    std::string spare2 = "00";              // doubly identified: the 2 characters after the tags
    std::string letter_fid = "A";           // the letter after "(" of the identified reply ("" none)
    std::string letter_fid2 = "@";          // the same for the doubly identified reply
    // Fiscal layout only.
    std::string head = "A2";        // positions 2-3
    std::string kind = "1";         // position 4
    std::string ref = "00000000";   // positions 5-12
    std::string n1 = "000000";      // 47-52
    std::string d1 = "0000000000";  // 53-62: 8 integer digits, 2 decimals
    std::string d2 = "0000000000";  // 63-72
    std::string n2 = "00";          // 73-74
    std::string n3 = "00";          // 75-76
    std::string n4 = "00";          // 77-78
    std::string n5 = "00000000";    // 79-86
};

// The reply of `fields` in `layout` (not raw), checksum included.
std::string render_sale(const SaleFields& fields, SaleLayout layout);

// The checksum of a 34-character reply: the 8-bit sum of the fifteen
// hexadecimal pairs of its positions 2-31 (`pairs`), as two uppercase
// hexadecimal digits. A character that is not a hexadecimal digit counts 0.
std::string pair_checksum(std::string_view pairs);

// The same text with a wrong checksum: the two characters before the final
// ")" become the next value (a right checksum + 1), or "00" when they are
// not hexadecimal. A text that does not end in ")" or has no room for a
// checksum is returned unchanged.
std::string spoil_checksum(std::string text);

// The decimal places of the amount, the volume and the price that a layout
// code gives ("3A": 2, 2, 3). False when the code is not one the controller
// writes (a digit 0-4, then A, B, E or F).
bool decimal_places(std::string_view code, int* amount, int* volume, int* price);

}  // namespace vsim
