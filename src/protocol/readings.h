// The controller's reading replies: the state of every nozzle position
// "(S" + letters + ")", the live display "(" + groups + ")", and a nozzle's
// totalizer "(T" + kind + nozzle + digits + checksum + ")". Pure functions:
// they split and decode, the export families decide what the caller sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::protocol {

// Nozzle positions the controller reports on.
inline constexpr std::size_t kPositions = 48;

// ---- State reply ----

// The numeric code of a state letter: L 0, P 1, F 2, C 3, A 4, B 5, E 6;
// any other letter is the failure code 2.
inline constexpr std::uint8_t kStateFailure = 2;
std::uint8_t state_code(char letter);
// The name of a state letter ("Livre", "Pronta", ...); "Falha" for any
// other letter.
std::string_view state_name(char letter);
inline constexpr std::string_view kStateFailureName = "Falha";

// The letters a state reply carries: from its third character up to the one
// before its last (the closing ")" is never decoded), at most kPositions.
// Empty for a reply of three characters or fewer.
std::string_view state_letters(std::string_view reply);

// ---- Display reply ----

// A display reply holds one group of 8 characters per fuelling nozzle
// between "(" and ")": at most one a position, so at most 386 characters.
inline constexpr std::size_t kDisplayGroup = 8;
inline constexpr std::size_t kDisplayLongest = 2 + kDisplayGroup * kPositions;

struct DisplayGroup {
    std::string code;  // two characters, as received
    double value;      // the four integer and two decimal digits
};

// The groups of a display reply: a reply whose length is 2 + 8k (k from 1
// to 48), that starts with "(", gives its k groups in order, each
// a nozzle code and the value read as its four integer digits, the decimal
// comma and its two decimal digits (the library's conversion, never the
// process locale). Anything else gives no groups - the empty display: a
// length that is not 2 + 8k, more groups than there are positions, a reply
// not starting with "(", and a reply in which any group's digits are not a
// number (one bad group empties the whole display rather than shifting the
// others).
//
// Every group of a display the controller can send is decoded, up to the
// 48 entries of the caller's record. (Cutting the reply to 200 characters
// first, as the display reads once did, made any display of 25 or more
// fuelling nozzles - 202 characters and up - the empty one: a busy station
// would read as if nothing were fuelling.)
std::vector<DisplayGroup> decode_display(std::string_view reply);

// ---- Totalizer reply ----

// The fields of a totalizer reply: short form 16 characters (six integer
// digits), long form 18 (eight); the two decimal digits, two checksum
// characters and ")" follow. The checksum is not examined.
struct TotalizerFields {
    std::string_view kind;      // character 3
    std::string_view nozzle;    // characters 4-5
    std::string_view integer;   // 6 or 8 characters
    std::string_view decimals;  // 2 characters
    bool long_form;

    // integer + decimals: the digits without a comma.
    std::string digits() const;
    // integer + the library's decimal comma + decimals: "001234,56".
    std::string text() const;
    // The value the digits stand for, read with the library's conversion
    // (decimal comma; blanks around the number and a sign accepted, as that
    // conversion accepts them). nullopt when they are not a number.
    std::optional<double> value() const;
};

inline constexpr std::size_t kTotalizerShort = 16;
inline constexpr std::size_t kTotalizerLong = 18;

// The fields of a reply of 16 or 18 characters; nullopt for any other
// length. Views into reply.
std::optional<TotalizerFields> split_totalizer(std::string_view reply);

}  // namespace vn::protocol
