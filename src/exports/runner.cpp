#include "exports/runner.h"

#include <algorithm>

#include "protocol/frame.h"

namespace vn::cmd {

std::string Command::build(std::string_view fields) const {
    std::string head(frame);
    head += fields;
    return checksum == Checksum::appended ? protocol::append_checksum(head) : head;
}

bool Judge::accepts(const Reply& reply, std::string_view cut_text) const {
    if ((kind_mask & bit(reply.kind)) == 0) return false;
    if (!reply.received()) return true;
    if (lengths[0] != 0 &&
        std::find(lengths.begin(), lengths.end(),
                  static_cast<std::uint16_t>(std::min<std::size_t>(cut_text.size(), 0xFFFF))) == lengths.end())
        return false;
    if (!exact.empty() && cut_text != exact) return false;
    if (reply_checksum && !protocol::check_reply(cut_text)) return false;
    if (test && !test(cut_text)) return false;
    return true;
}

Answer ask(Library& lib, const Command& command, const Judge& judge, std::string_view fields) {
    Answer a;
    a.reply = lib.engine().exchange(command.trace_name, command.build(fields), command.timeout_ms);
    a.text = a.reply.text();
    if (judge.cut != 0 && a.text.size() > judge.cut) a.text.resize(judge.cut);
    a.accepted = judge.accepts(a.reply, a.text);
    return a;
}

void send(Library& lib, const Command& command, std::string_view fields) {
    lib.engine().exchange(command.trace_name, command.build(fields), command.timeout_ms);
}

}  // namespace vn::cmd
