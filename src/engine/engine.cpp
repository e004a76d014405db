#include "engine/engine.h"

#include <algorithm>

namespace vn {
namespace {

// The longest single wait of a serial reception: the port is asked again
// at least this often, so a reception never overshoots its time-out by
// more than the OS's wake-up latency.
constexpr std::uint32_t kSerialStepMs = 50;

// A frame has been opened by "(" and not yet closed by a ")" after it.
bool frame_open(const std::string& s) {
    const std::size_t open = s.rfind('(');
    return open != std::string::npos && s.find(')', open) == std::string::npos;
}

// A frame has been closed more than once in one reception: two answers
// where one was asked for.
bool several_frames(const std::string& s) {
    const std::size_t first = s.find(')');
    return first != std::string::npos && s.find('(', first) != std::string::npos &&
           s.find(')', s.find('(', first)) != std::string::npos;
}

}  // namespace

void Engine::trace(std::string_view direction, std::string_view text, std::string_view trace_name) {
    if (!trace_.on()) return;
    std::string message(direction);
    message += text;
    message += " - ";
    message += trace_name;
    trace_.append_line(message);
}

Engine::LineState* Engine::line(Which link) {
    LineState* st = nullptr;
    std::uint64_t generation = 0;
    switch (link) {
    case Which::tcp:
        st = &tcp_line_;
        generation = tcp_.generation();
        break;
    case Which::serial:
        st = &serial_line_;
        generation = serial_.generation();
        break;
    case Which::none:
        return nullptr;
    }
    if (st->generation != generation) {
        st->generation = generation;
        st->outstanding = 0;
    }
    return st;
}

int Engine::outstanding() {
    const LineState* st = line(preferred());
    return st ? st->outstanding : 0;
}

bool Engine::wary() {
    const LineState* st = line(preferred());
    return st && st->wary;
}

void Engine::learn(LineState& st, bool unawaited) {
    if (unawaited) {
        st.wary = true;
        st.clean_drains = 0;
        st.clean_since_ms = clock_.tick_ms();
        return;
    }
    if (!st.wary) return;
    if (++st.clean_drains >= kWaryCleanDrains && clock_.tick_ms() - st.clean_since_ms >= kWaryCleanMs) {
        st.wary = false;
        st.clean_drains = 0;
    }
}

void Engine::link_opened(std::string_view link) {
    if (!quick_ || !trace_.on()) return;
    std::string message = "QUICK DRAIN - ";
    message += link;
    trace_.append_line(message);
}

Engine::Which Engine::preferred() const {
    if (tcp_.connected()) return Which::tcp;
    if (serial_.connected()) return Which::serial;
    return Which::none;
}

Reply Engine::exchange(std::string_view trace_name, std::string_view command, std::uint32_t timeout_ms) {
    Reply reply;
    if (command.empty()) {
        reply = receive_on(preferred(), timeout_ms);
        account_collected(reply);
    } else {
        drain(2);  // the exchange's own drain and the transmission's
        trace("TX: ", command, trace_name);
        const Which link = preferred();
        if (write(command)) {
            // The link may have gone down in the write: collected from the
            // one that carries now (none: disconnected), counted on the one
            // the command went out on.
            reply = receive_on(preferred(), timeout_ms);
            account(link, reply);
        } else {
            reply = Reply::of(ReplyKind::send_failed);
        }
    }
    trace("RX: ", reply.text(), trace_name);
    return reply;
}

// A transmission alone awaits no answer: whatever the controller says to
// it is outstanding.
bool Engine::transmit(std::string_view trace_name, std::string_view text) {
    drain(1);
    trace("TX: ", text, trace_name);
    const Which link = preferred();
    // The empty text puts nothing on the wire, and so awaits nothing; it
    // is written in full when a link is open.
    if (text.empty()) return link != Which::none;
    if (!write(text)) return false;
    LineState* st = line(link);
    if (st && st->outstanding < kMaxOutstanding) ++st->outstanding;
    return true;
}

bool Engine::closed_frame(const Reply& reply) { return reply.received() && !frame_open(reply.data); }

void Engine::account(Which link, const Reply& reply) {
    LineState* st = line(link);
    if (!st) return;
    if (!closed_frame(reply)) {
        if (st->outstanding < kMaxOutstanding) ++st->outstanding;
    } else if (quick_ && several_frames(reply.data)) {
        learn(*st, true);  // two answers in one reception
    }
}

void Engine::account_collected(const Reply& reply) {
    LineState* st = line(preferred());
    if (st && closed_frame(reply) && st->outstanding > 0) --st->outstanding;
}

bool Engine::write(std::string_view text) {
    long written = -1;
    switch (preferred()) {
    case Which::tcp:
        written = tcp_.write(text);
        break;
    case Which::serial:
        written = serial_.write(text);
        break;
    case Which::none:
        break;
    }
    return written >= 0 && static_cast<std::size_t>(written) == text.size();
}

Reply Engine::receive_frame(std::uint32_t timeout_ms) {
    Reply reply = receive_on(preferred(), timeout_ms);
    account_collected(reply);
    return reply;
}

Reply Engine::receive_on(Which link, std::uint32_t timeout_ms) {
    switch (link) {
    case Which::tcp:
        return receive_tcp(timeout_ms);
    case Which::serial:
        return receive_serial(timeout_ms);
    case Which::none:
        break;
    }
    return Reply::of(ReplyKind::disconnected);
}

void Engine::clear_input() { drain(1); }

void Engine::drain(int drains) {
    if (quick_) {
        drain_quickly(preferred(), static_cast<std::uint32_t>(drains) * kDrainMs);
        return;
    }
    for (int i = 0; i < drains; ++i) receive_on(preferred(), kDrainMs);
}

// The drains of one exchange (or transmission) run as one: an outstanding
// answer is waited for as long as all of them would listen, so a late
// answer is swallowed up to the moment a standard drain would swallow it.
// On a wary link the drain listens that long whatever is outstanding.
void Engine::drain_quickly(Which link, std::uint32_t budget_ms) {
    LineState* st = line(link);
    if (!st) return;
    const std::uint32_t quiet = link == Which::tcp ? kQuietTcpMs : kQuietSerialMs;
    const std::uint32_t start = clock_.tick_ms();
    bool unawaited = false;  // bytes came that no outstanding answer accounts for
    char chunk[1024];
    for (;;) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= budget_ms) break;
        const std::uint32_t left = budget_ms - elapsed;
        const bool listen = st->outstanding > 0 || st->wary;
        const long n = link == Which::tcp ? tcp_.read(chunk, sizeof chunk, listen ? left : std::min(quiet, left))
                                          : serial_.read(chunk, sizeof chunk, listen ? left : std::min(quiet, left));
        if (n < 0) break;  // the link went away: nothing more can come
        if (n == 0) {
            if (!listen) {  // quiet for the guard time
                learn(*st, unawaited);
                return;
            }
            continue;
        }
        bool stray = st->outstanding == 0;
        for (long i = 0; i < n; ++i) {
            if (chunk[i] != ')') continue;
            if (st->outstanding > 0)
                --st->outstanding;
            else
                stray = true;
        }
        if (stray) {
            // From now on, this drain too listens the standard time.
            unawaited = true;
            learn(*st, true);
        }
    }
    // The drain lasted as the standard ones: what has not come by now is
    // no longer expected.
    st->outstanding = 0;
    learn(*st, unawaited);
}

// Frame assembly: a "(" starts a frame afresh (whatever came before it is
// dropped), a ")" ends the collection. Accepted: at least three characters,
// "(" first and ")" last. Bytes after the ")" stay queued in the port. A
// frame that grows past kMaxReception without closing is not one of the
// controller's and is dropped; collection goes on until the time-out.
Reply Engine::receive_serial(std::uint32_t timeout_ms) {
    const std::uint32_t start = clock_.tick_ms();
    std::string buf;
    for (;;) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= timeout_ms) break;
        const int c = serial_.read_byte(std::min(kSerialStepMs, timeout_ms - elapsed));
        if (c == kLinkError) break;  // the device went away: nothing acceptable
        if (c == kNoByte) continue;
        if (c == '(') {
            buf.assign(1, '(');
        } else {
            if (buf.size() >= kMaxReception) buf.clear();
            buf += static_cast<char>(c);
            if (c == ')') break;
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
// socket for the next drain.
Reply Engine::receive_tcp(std::uint32_t timeout_ms) {
    const std::uint32_t start = clock_.tick_ms();
    const std::uint32_t step = timeout_ms / 10;
    const std::uint32_t polling = step * 10;  // under 10 ms: a single look, no wait
    char chunk[1024];
    std::string got;
    const auto room = [&] { return std::min(sizeof chunk, kMaxReception - got.size()); };
    for (bool first = true; got.empty(); first = false) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (!first && elapsed >= polling) break;
        const long n = tcp_.read(chunk, room(), elapsed >= polling ? 0 : std::min(step, polling - elapsed));
        if (n < 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    if (got.empty()) return Reply::of(ReplyKind::no_answer);
    // Whatever else has already arrived belongs to "everything waiting".
    while (got.size() < kMaxReception) {
        const long n = tcp_.read(chunk, room(), 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    while (got.size() < kMaxReception && frame_open(got)) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= timeout_ms) break;
        const long n = tcp_.read(chunk, room(), timeout_ms - elapsed);
        if (n < 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return Reply::bytes(std::move(got));
}

}  // namespace vn
