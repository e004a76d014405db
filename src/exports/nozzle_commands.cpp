/*
 * Turns a reply into an acknowledgement code by position: length first, then the refusal mark,
 * then the nozzle code.
 */
#include "exports/nozzle_commands.h"

namespace vn::nozzle {

namespace {

constexpr std::size_t kEchoLength = 5;

u8 refusal_code(char reason) {
    switch (reason) {
    case 'b':
        return kRefusedB;
    case 'm':
        return kRefusedM;
    case 't':
        return kRefusedT;
    case 'r':
        return kRefusedR;
    default:
        return kNotAcknowledged;  // a refusal all the same
    }
}

}  // namespace

u8 check_nozzle_echo(const Reply& reply, std::string_view nozzle) {
    if (!reply.received() || reply.data.size() != kEchoLength) return kNotAcknowledged;
    const std::string_view r = reply.data;
    // The length check keeps these indexes in range; "(M?b)" gives kRefusedB.
    if (r[2] == '?') return refusal_code(r[3]);
    // For nozzle "04", "(U04)" matches and "(U05)" gives 0.
    return r.substr(2, 2) == nozzle.substr(0, 2) ? kAcknowledged : kNotAcknowledged;
}

}  // namespace vn::nozzle
