#include "exports/nozzle_commands.h"

namespace vn::nozzle {

u8 check_nozzle_echo(const Reply& reply, std::string_view nozzle) {
    if (!reply.received()) return kNotAcknowledged;
    return protocol::echo_code(protocol::read_echo(reply.data, nozzle));
}

}  // namespace vn::nozzle
