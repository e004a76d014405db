/*
 * Cuts state, display and totalizer replies into fields by position and turns them into codes,
 * names and numbers. State letters are looked up in one table, with the failure entry standing in
 * for letters it lacks. Digit fields go through read_split, which joins both halves with the
 * configured separator so that parse_decimal can read them. Totalizer fields are views, so the
 * reply's text must outlive them, while display groups own their copies.
 */
#include "protocol/readings.h"

#include <algorithm>

#include "text/convert.h"

namespace vn::protocol {
namespace {

struct StateLetter {
    char letter;
    std::uint8_t code;
    std::string_view name;
};

constexpr StateLetter kStates[] = {
    {'L', 0, "Livre"},       {'P', 1, "Pronta"},    {'F', 2, "Falha"},       {'C', 3, "Concluiu"},
    {'A', 4, "Abastecendo"}, {'B', 5, "Bloqueada"}, {'E', 6, "SolicitaLib"},
};

const StateLetter* find_state(char letter) {
    for (const StateLetter& s : kStates)
        if (s.letter == letter) return &s;
    return nullptr;
}

// integer + the decimal comma + decimals, read with the library's
// conversion.
std::optional<double> read_split(std::string_view integer, std::string_view decimals) {
    std::string t(integer);
    t += text::settings().decimal_separator;
    t += decimals;
    double v = 0;
    if (!text::parse_decimal(t, &v)) return std::nullopt;
    return v;
}

}  // namespace

std::uint8_t state_code(char letter) {
    const StateLetter* s = find_state(letter);
    return s ? s->code : kStateFailure;
}

std::string_view state_name(char letter) {
    const StateLetter* s = find_state(letter);
    return s ? s->name : kStateFailureName;
}

std::string_view state_letters(std::string_view reply) {
    // Also keeps size() - 3 from wrapping. A reply of 51 characters yields the full 48 letters.
    if (reply.size() <= 3) return {};
    return reply.substr(2, std::min(reply.size() - 3, kPositions));
}

std::vector<DisplayGroup> decode_display(std::string_view reply) {
    if (reply.size() < 2 + kDisplayGroup || reply.size() > kDisplayLongest || (reply.size() - 2) % kDisplayGroup != 0 ||
        reply.front() != '(')
        return {};
    std::vector<DisplayGroup> groups;
    // An 18-character reply has groups at 1 and 9; at 17 the condition fails, so the closing
    // character is never taken for data.
    for (std::size_t at = 1; at + kDisplayGroup < reply.size(); at += kDisplayGroup) {
        const std::string_view g = reply.substr(at, kDisplayGroup);
        // "01001250" is code "01" with "0012" and "50", read as 12.5.
        const std::optional<double> value = read_split(g.substr(2, 4), g.substr(6, 2));
        if (!value) return {};
        groups.push_back({std::string(g.substr(0, 2)), *value});
    }
    return groups;
}

std::string TotalizerFields::digits() const {
    std::string d(integer);
    d += decimals;
    return d;
}

std::string TotalizerFields::text() const {
    std::string t(integer);
    t += text::settings().decimal_separator;
    t += decimals;
    return t;
}

std::optional<double> TotalizerFields::value() const { return read_split(integer, decimals); }

std::optional<TotalizerFields> split_totalizer(std::string_view reply) {
    if (reply.size() != kTotalizerShort && reply.size() != kTotalizerLong) return std::nullopt;
    const bool long_form = reply.size() == kTotalizerLong;
    // Either way three characters remain after the decimals: 5 + 6 + 2 is 13 of 16, and 5 + 8 + 2
    // is 15 of 18.
    const std::size_t integer_digits = long_form ? 8 : 6;
    return TotalizerFields{reply.substr(2, 1), reply.substr(3, 2), reply.substr(5, integer_digits),
                           reply.substr(5 + integer_digits, 2), long_form};
}

}  // namespace vn::protocol
