#include "exports/runner.h"

#include <algorithm>

#include "boundary/returned_text.h"
#include "protocol/frame.h"

namespace vn::cmd {

std::string Command::build(std::string_view fields) const {
    std::string f(frame);
    f += fields;
    f += tail;
    if (checksum == Checksum::appended) f = protocol::append_checksum(f);
    if (cut != 0 && f.size() > cut) f.resize(cut);
    return f;
}

std::optional<std::string> delimiter_refusal(const Command& command, std::string_view fields) {
    if (command.as_given) return std::nullopt;
    const std::size_t at = fields.find_first_of(protocol::kDelimiters);
    if (at == std::string_view::npos) return std::nullopt;
    std::string why = "frame delimiter \"";
    why += fields[at];
    why += "\" in the text";
    return why;
}

bool Judge::accepts(const Reply& reply, std::string_view cut_text) const {
    if ((kind_mask & bit(reply.kind)) == 0) return false;
    // An accepted kind without received bytes skips the content tests, which would otherwise
    // measure a reply word.
    if (!reply.received()) return true;
    // The size is capped before narrowing: 65537 would otherwise wrap to 1 and match a listed
    // length of 1.
    if (lengths[0] != 0 &&
        std::find(lengths.begin(), lengths.end(),
                  static_cast<std::uint16_t>(std::min<std::size_t>(cut_text.size(), 0xFFFF))) == lengths.end())
        return false;
    if (!exact.empty() && cut_text != exact) return false;
    if (reply_checksum && !protocol::check_reply(cut_text)) return false;
    if (test && !test(cut_text)) return false;
    return true;
}

namespace {

Answer ask_once(Library& lib, const Command& command, const Judge& judge, const Fields& fields) {
    Answer a;
    const std::string frame = command.build(fields.text);
    if (command.transmit_only)
        a.reply =
            lib.engine().transmit(command.trace_name, frame) ? Reply::bytes({}) : Reply::of(ReplyKind::send_failed);
    else
        a.reply = lib.engine().exchange(command.trace_name, frame, command.timeout_ms);
    a.text = a.reply.text();
    if (judge.cut != 0 && a.text.size() > judge.cut) a.text.resize(judge.cut);
    a.accepted = judge.accepts(a.reply, a.text);
    // The verdict function gets the answer with its text and acceptance already filled in, even
    // when the reply was refused.
    if (judge.verdict) a.verdict = judge.verdict(a, fields.code);
    a.settled = a.accepted && (!judge.verdict || a.verdict == kAcknowledged);
    a.now = lib.clock().local_time();
    return a;
}

}  // namespace

Answer ask(Library& lib, const Command& command, const Judge& judge, const Fields& fields) {
    Answer a = ask_once(lib, command, judge, fields);
    // The first try is already made, so attempts of 0 or 1 both send once; with 3, an answer
    // settled on the second try stops there.
    for (int attempt = 1; attempt < command.attempts && !a.settled; ++attempt)
        a = ask_once(lib, command, judge, fields);
    return a;
}

void trace_refusal(Library& lib, const Command& command, std::string_view why) {
    if (!lib.trace().on()) return;
    std::string message = "NOT SENT: ";
    message += why;
    message += " - ";
    message += command.trace_name;
    lib.trace().append_line(message);
}

const char* returned_reply(const Answer& a) { return return_text(a.text); }
const char* returned_empty() { return return_text(""); }

}  // namespace vn::cmd
