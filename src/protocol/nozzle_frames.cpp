#include "protocol/nozzle_frames.h"

#include "protocol/frame.h"
#include "veltranova.h"

namespace vn::protocol {

namespace {

constexpr std::size_t kEchoLength = 5;
constexpr char kRefusalMark = '?';
// The price's field between the nozzle code and the digits.
constexpr std::string_view kPriceField = "00";

std::string joined(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}

}  // namespace

std::string mode_fields(std::string_view code, char letter) { return joined(code, std::string_view(&letter, 1)); }

std::string price_fields(std::string_view code, std::string_view digits) {
    return joined(joined(code, kPriceField), digits);
}

std::string preset_fields(std::string_view code, std::string_view characters) { return joined(code, characters); }

std::optional<std::string> nozzle_frame(const NozzleCommand& command, std::string_view fields) {
    if (fields.find_first_of(kDelimiters) != std::string_view::npos) return std::nullopt;
    return append_checksum(joined(command.head, fields));
}

Echo read_echo(std::string_view reply, std::string_view nozzle) {
    if (reply.size() != kEchoLength) return {};
    if (reply[2] == kRefusalMark) return {EchoKind::refused, reply[3]};
    if (reply.substr(2, 2) == nozzle.substr(0, 2)) return {EchoKind::acknowledged, '\0'};
    return {};
}

std::uint8_t echo_code(const Echo& echo) {
    switch (echo.kind) {
    case EchoKind::acknowledged:
        return VELTRANOVA_ACKNOWLEDGED;
    case EchoKind::refused:
        switch (echo.reason) {
        case 'b':
            return VELTRANOVA_REFUSED_B;
        case 'm':
            return VELTRANOVA_REFUSED_M;
        case 't':
            return VELTRANOVA_REFUSED_T;
        case 'r':
            return VELTRANOVA_REFUSED_R;
        default:
            return VELTRANOVA_NOT_ACKNOWLEDGED;  // a refusal all the same
        }
    case EchoKind::other:
        break;
    }
    return VELTRANOVA_NOT_ACKNOWLEDGED;
}

}  // namespace vn::protocol
