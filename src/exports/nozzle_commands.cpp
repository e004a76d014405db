#include "exports/nozzle_commands.h"

#include "exports/runner.h"
#include "protocol/frame.h"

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
    if (r[2] == '?') return refusal_code(r[3]);
    return r.substr(2, 2) == nozzle.substr(0, 2) ? kAcknowledged : kNotAcknowledged;
}

std::string frame(std::string_view head, std::string_view fields, std::size_t cut) {
    std::string f(head);
    f += fields;
    f = protocol::append_checksum(f);
    if (cut != 0 && f.size() > cut) f.resize(cut);
    return f;
}

void trace_refusal(Library& lib, const Kind& kind, std::string_view why) {
    if (!lib.trace().on()) return;
    std::string message = "NOT SENT: ";
    message += why;
    message += " - ";
    message += kind.trace_name;
    lib.trace().append_line(message);
}

u8 judge(const Kind& kind, const Order& order, const Reply& reply) {
    if (kind.judgement == Judgement::echo) return check_nozzle_echo(reply, order.nozzle);
    if (!reply.received()) return kNotAcknowledged;
    std::string ack = "(";
    ack += kind.reply_letter;
    ack += order.nozzle;
    ack += ')';
    return std::string_view(reply.data).substr(0, kCut) == ack ? kAcknowledged : kNotAcknowledged;
}

u8 ask(Library& lib, const Kind& kind, const Order& order) {
    // The frame is complete: no head, no checksum for the runner to add.
    const cmd::Command command{kind.trace_name, kind.timeout_ms, ""};
    const cmd::Answer answer = cmd::ask(lib, command, cmd::Judge::anything(), order.frame);
    return judge(kind, order, answer.reply);
}

u8 set_nozzle_mode(Library& lib, std::string_view nozzle, char letter) {
    const std::string code = first(nozzle, 2);
    return ask(lib, kModeKind, Order{frame("(&M", code + letter), code});
}

}  // namespace vn::nozzle
