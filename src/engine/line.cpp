#include "engine/line.h"

#include <algorithm>
#include <string>

#include "protocol/frame.h"

namespace vn {
namespace {

// The longest single wait of a serial reception: the port is asked again
// at least this often, so a reception never overshoots its time-out by
// more than the OS's wake-up latency.
constexpr std::uint32_t kSerialStepMs = 50;

// An acknowledgement's answer, or while one is outstanding the rest of one
// ("I)", ")") whose start an earlier reception took when its time-out ended
// (an acknowledgement's own reception lasts 1 ms, the answer's three
// characters 3 ms at 9600 baud).
bool ack_answer_or_its_rest(std::string_view frame, const LineWatch& acks) {
    const std::string_view answer = protocol::kAcknowledgementAnswer;
    if (frame == answer) return true;
    return acks.acks() > 0 && frame.size() < answer.size() && answer.substr(answer.size() - frame.size()) == frame;
}

}  // namespace

bool frame_open(std::string_view s) {
    const std::size_t open = s.rfind('(');
    return open != std::string_view::npos && s.find(')', open) == std::string_view::npos;
}

bool several_frames(std::string_view s) {
    const std::size_t first = s.find(')');
    return first != std::string_view::npos && s.find('(', first) != std::string_view::npos &&
           s.find(')', s.find('(', first)) != std::string_view::npos;
}

LineWatch& SerialLine::watch() { return watches_[port_.name()]; }

LineWatch& TcpLine::watch() {
    if (generation_ != client_.generation()) {
        generation_ = client_.generation();
        watch_.new_connection();
    }
    return watch_;
}

// Frame assembly: a "(" starts a frame afresh (whatever came before it is
// dropped), a ")" ends the collection. Accepted: at least three characters,
// "(" first and ")" last. Bytes after the ")" stay queued in the port. A
// frame that grows past kMaxReception without closing is not one of the
// controller's and is dropped; collection goes on until the time-out, as
// it does after a dropped acknowledgement's answer.
Reply SerialLine::receive(std::uint32_t timeout_ms, LineWatch* acks) {
    const std::uint32_t start = clock_.tick_ms();
    std::string buf;
    for (;;) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= timeout_ms) break;
        const int c = port_.read_byte(std::min(kSerialStepMs, timeout_ms - elapsed));
        if (c == kLinkError) break;  // the device went away: nothing acceptable
        if (c == kNoByte) continue;
        if (c == '(') {
            buf.assign(1, '(');
        } else {
            if (buf.size() >= kMaxReception) buf.clear();
            buf += static_cast<char>(c);
            if (c != ')') continue;
            if (!acks || !ack_answer_or_its_rest(buf, *acks)) break;
            acks->ack_answer_dropped(clock_.tick_ms());
            buf.clear();
        }
    }
    if (buf.size() >= 3 && buf.front() == '(' && buf.back() == ')') return Reply::bytes(std::move(buf));
    return Reply::of(ReplyKind::silent);
}

// Ten polls of a tenth of the time-out each, every one a wait that ends as
// soon as data is there; then what is waiting, in one piece. The waits run
// against one deadline on the tick counter, so the OS's wake-up latency is
// not added up ten times. A reply whose frame is still open ("(" without a
// ")" after it) is collected further until it closes, the peer closes or
// the reception's time-out has passed, so a reply split across segments is
// not handed on cut. Whatever the peer sends, the reception keeps at most
// kMaxReception bytes and ends by its time-out: the rest stays in the
// socket for the next drain. Acknowledgements' answers dropped from what
// arrived leave the rest; when nothing else is left, the polling goes on.
Reply TcpLine::receive(std::uint32_t timeout_ms, LineWatch* acks) {
    const std::uint32_t start = clock_.tick_ms();
    const std::uint32_t step = timeout_ms / 10;
    const std::uint32_t polling = step * 10;  // under 10 ms: a single look, no wait
    char chunk[1024];
    std::string got;
    const auto room = [&] { return std::min(sizeof chunk, kMaxReception - got.size()); };
    bool first = true;
    for (;;) {
        bool gone = false;
        for (; got.empty(); first = false) {
            const std::uint32_t elapsed = clock_.tick_ms() - start;
            if (!first && elapsed >= polling) break;
            const long n = client_.read(chunk, room(), elapsed >= polling ? 0 : std::min(step, polling - elapsed));
            if (n < 0) {
                gone = true;
                break;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
        if (got.empty()) return Reply::of(ReplyKind::no_answer);
        // Whatever else has already arrived belongs to "everything waiting".
        while (got.size() < kMaxReception) {
            const long n = client_.read(chunk, room(), 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        while (got.size() < kMaxReception && frame_open(got)) {
            const std::uint32_t elapsed = clock_.tick_ms() - start;
            if (elapsed >= timeout_ms) break;
            const long n = client_.read(chunk, room(), timeout_ms - elapsed);
            if (n < 0) {
                gone = true;
                break;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
        if (acks) drop_ack_answers(got, *acks);
        // Nothing but acknowledgements' answers: the polling goes on.
        if (!got.empty() || gone) break;
    }
    if (got.empty()) return Reply::of(ReplyKind::no_answer);
    return Reply::bytes(std::move(got));
}

void TcpLine::drop_ack_answers(std::string& got, LineWatch& acks) {
    const std::string_view answer = protocol::kAcknowledgementAnswer;
    // The rest of an answer whose start an earlier reception took.
    const std::size_t close = got.find(')');
    if (close != std::string::npos && close < answer.size() - 1 &&
        ack_answer_or_its_rest(std::string_view(got).substr(0, close + 1), acks)) {
        got.erase(0, close + 1);
        acks.ack_answer_dropped(clock_.tick_ms());
    }
    for (std::size_t at = got.find(answer); at != std::string::npos; at = got.find(answer, at)) {
        got.erase(at, answer.size());
        acks.ack_answer_dropped(clock_.tick_ms());
    }
}

}  // namespace vn
