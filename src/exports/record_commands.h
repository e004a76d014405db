// What the stored-record, event, clock and identification exports share:
// the number fields of their commands, the digit fields read back from
// their replies, and the row of the reads that hand the reply over as it
// came. Each command writes its numbers in its own fixed way; the rules are
// collected here so that the exports which share one share it exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boundary/counted_string.h"
#include "exports/runner.h"

namespace vn::fields {

// n in decimal, a leading "-" when negative.
inline std::string decimal(long long n) { return std::to_string(n); }

// text cut to its first `width` characters, then "0" put in front until it
// has `width`: the controller's fixed-width number fields. A negative
// number keeps its sign inside the field (-5 in four: "00-5").
inline std::string cut_and_pad(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    text.insert(0, width - text.size(), '0');
    return text;
}

// "0" put in front until the text has `width` characters; never cut.
inline std::string pad(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// A stored record's number ("(&LR", "(?LR"): four characters, cut, not
// refused (12345 reads record 1234; -5 sends "00-5").
inline std::string record_number(std::int32_t n) { return cut_and_pad(decimal(n), 4); }

// GetRegistro's record number: 0 to 9999 only.
inline std::optional<std::string> record_number_in_range(std::int32_t n) {
    if (n < 0 || n > 9999) return std::nullopt;
    return pad(decimal(n), 4);
}

// An event's number ("(&LL"): at least four characters, never cut (12345
// stays 12345, -5 becomes "00-5").
inline std::string event_number(std::int32_t n) { return pad(decimal(n), 4); }

// A tag table position ("(?FFFA", "(?LF"): six characters, cut first.
inline std::string table_position(std::int32_t n) { return cut_and_pad(decimal(n), 6); }

// A two-digit clock or value field: below 10 "0" and the number, else the
// first two characters of the number (7 "07", 31 "31", 123 "12"). The
// comparison is signed: -5 gives "0-".
inline std::string two_digits(long long n) {
    std::string t = decimal(n);
    if (n < 10) t.insert(0, 1, '0');
    t.resize(2);
    return t;
}

// The value of a field of decimal digits, all of it digits; nothing for an
// empty field or any other character (a sign and blanks included).
inline std::optional<std::int32_t> digits_value(std::string_view field) {
    if (field.empty() || field.size() > 9) return std::nullopt;
    std::int32_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace vn::fields

namespace vn::records {

// A read whose result is the reply exactly as the exchange gave it (a
// frame, the empty text of serial silence or a reply word), cut to 255,
// in the caller's counted string. The fields come from the number
// argument; nothing is sent without the buffer, and when the number is
// refused the result is the empty text.
template <std::optional<std::string> (*kNumber)(std::int32_t)>
cmd::Row<int, unsigned char*, std::int32_t> reply_text_row(const cmd::Command& command) {
    return cmd::row<int, unsigned char*, std::int32_t>(command)
        .needs({0})
        .fields_from([](unsigned char*, std::int32_t n) -> std::optional<cmd::Fields> {
            std::optional<std::string> number = kNumber(n);
            if (!number) return std::nullopt;
            return *number;
        })
        .judged(cmd::Judge::anything_cut_to(cmd::kCountedMax))
        .writes(cmd::reply_text<cmd::kCountedMax, std::int32_t>)
        .fails_writing(cmd::empty_text<cmd::kCountedMax, std::int32_t>);
}

// A number field that takes every number.
template <std::string (*kField)(std::int32_t)>
std::optional<std::string> any_number(std::int32_t n) {
    return kField(n);
}

}  // namespace vn::records
