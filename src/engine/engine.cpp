#include "engine/engine.h"

#include <algorithm>

#include "protocol/frame.h"

namespace vn {

void Engine::trace(std::string_view direction, std::string_view text, std::string_view trace_name) {
    if (!trace_.on()) return;
    std::string message(direction);
    message += text;
    message += " - ";
    message += trace_name;
    trace_.append_line(message);
}

Line* Engine::carrier() {
    if (tcp_line_.connected()) return &tcp_line_;
    if (serial_line_.connected()) return &serial_line_;
    return nullptr;
}

int Engine::outstanding() {
    Line* line = carrier();
    return line ? line->watch().outstanding() + line->watch().acks() : 0;
}

bool Engine::wary() {
    Line* line = carrier();
    return line && line->watch().wary();
}

void Engine::link_opened(std::string_view link) {
    if ((!quick_ && !quiet_) || !trace_.on()) return;
    for (const auto& [on, mode] : {std::pair{quick_, "QUICK DRAIN - "}, std::pair{quiet_, "QUIET DRAIN - "}}) {
        if (!on) continue;
        std::string message = mode;
        message += link;
        trace_.append_line(message);
    }
}

Reply Engine::exchange(std::string_view trace_name, std::string_view command, std::uint32_t timeout_ms) {
    Reply reply;
    if (command.empty()) {
        Line* line = carrier();
        reply = receive_on(line, timeout_ms, false);
        account_collected(line, reply);
    } else {
        drain(2);  // the exchange's own drain and the transmission's
        trace("TX: ", command, trace_name);
        Line* line = carrier();
        const long written = line ? line->write(command) : -1;
        if (written >= 0 && static_cast<std::size_t>(written) == command.size()) {
            // The link may have gone down in the write: collected from the
            // one that carries now (none: disconnected), counted on the one
            // the command went out on.
            const bool ack = protocol::is_acknowledgement(command);
            reply = receive_on(carrier(), timeout_ms, quick_ && !ack);
            account(line, reply, ack);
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
    Line* line = carrier();
    if (!line) return false;
    // The empty text puts nothing on the wire, and so awaits nothing; it
    // is written in full when a link is open.
    if (text.empty()) return true;
    const long written = line->write(text);
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) return false;
    if (protocol::is_acknowledgement(text))
        line->watch().ack_outstanding(clock_.tick_ms());
    else
        line->watch().answer_outstanding();
    return true;
}

bool Engine::closed_frame(const Reply& reply) { return reply.received() && !frame_open(reply.data); }

void Engine::account(Line* line, const Reply& reply, bool ack) {
    if (!line) return;
    LineWatch& watch = line->watch();
    if (!closed_frame(reply)) {
        if (ack)
            watch.ack_outstanding(clock_.tick_ms());
        else
            watch.answer_outstanding();
    } else if (quick_ && several_frames(reply.data)) {
        watch.answered_twice(clock_.tick_ms());
    }
}

void Engine::account_collected(Line* line, const Reply& reply) {
    if (line && closed_frame(reply)) line->watch().answer_collected(reply.data, clock_.tick_ms());
}

Reply Engine::receive_frame(std::uint32_t timeout_ms) {
    Line* line = carrier();
    Reply reply = receive_on(line, timeout_ms, false);
    account_collected(line, reply);
    return reply;
}

Reply Engine::receive_on(Line* line, std::uint32_t timeout_ms, bool drop_acks) {
    if (!line) return Reply::of(ReplyKind::disconnected);
    Reply reply = line->receive(timeout_ms, drop_acks ? &line->watch() : nullptr);
    line->watch().listened(clock_.tick_ms());
    return reply;
}

void Engine::clear_input() { drain(1); }

void Engine::drain(int drains) {
    const std::uint32_t budget = static_cast<std::uint32_t>(drains) * kDrainMs;
    if (quick_ || quiet_) {
        Line* line = carrier();
        if (!line) return;
        if (quick_)
            drain_quickly(*line, budget);
        else
            drain_counting_quiet(*line, budget);
        line->watch().listened(clock_.tick_ms());
        return;
    }
    for (int i = 0; i < drains; ++i) receive_on(carrier(), kDrainMs, false);
}

// Nothing waiting at the first look means nothing came since the engine
// last listened on the line: it has been quiet all that time, and the
// drain listens only for what is left of budget_ms since then. Anything
// waiting came at a moment nobody saw, and anything that comes while the
// drain listens may have a copy behind it: from then on the drain listens
// the whole budget_ms from its start, as the standard drains would, and
// takes everything that comes.
void Engine::drain_counting_quiet(Line& line, std::uint32_t budget_ms) {
    const LineWatch& watch = line.watch();
    const std::uint32_t start = clock_.tick_ms();
    char chunk[1024];
    long n = line.read(chunk, sizeof chunk, 0);
    std::uint32_t listen = budget_ms;
    if (n == 0 && watch.heard()) listen = budget_ms - std::min(budget_ms, watch.unheard_for(start));
    while (n >= 0) {  // a link that went away brings nothing more
        if (n > 0) listen = budget_ms;
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= listen) break;
        n = line.read(chunk, sizeof chunk, listen - elapsed);
    }
}

// The drains of one exchange (or transmission) run as one: an outstanding
// answer is waited for as long as all of them would listen, so a late
// answer is swallowed up to the moment a standard drain would swallow it.
// On a wary link the drain listens that long whatever is outstanding.
//
// With the quiet drain as well, the time the line has been quiet since the
// engine last listened counts: the outstanding answers are waited for
// until budget_ms after that, and a line quiet for the guard time already
// ends the drain at the first look.
void Engine::drain_quickly(Line& line, std::uint32_t budget_ms) {
    LineWatch& watch = line.watch();
    const std::uint32_t quiet = line.quiet_ms();
    std::uint32_t start = clock_.tick_ms();
    bool unawaited = false;  // bytes came that no outstanding answer accounts for
    char chunk[1024];
    if (quiet_) {
        const long n = line.read(chunk, sizeof chunk, 0);
        if (n > 0) {
            unawaited = watch.drained(std::string_view(chunk, static_cast<std::size_t>(n)), clock_.tick_ms());
        } else if (n == 0 && watch.heard()) {
            const std::uint32_t seen_quiet = std::min(budget_ms, watch.unheard_for(start));
            if (!watch.listening() && seen_quiet >= quiet) {
                watch.drain_ended(false, false, start);
                return;
            }
            start -= seen_quiet;
        }
    }
    for (;;) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= budget_ms) break;
        const std::uint32_t left = budget_ms - elapsed;
        const bool listen = watch.listening();
        const long n = line.read(chunk, sizeof chunk, listen ? left : std::min(quiet, left));
        if (n < 0) break;  // the link went away: nothing more can come
        if (n == 0) {
            if (!listen) {  // quiet for the guard time
                watch.drain_ended(unawaited, false, clock_.tick_ms());
                return;
            }
            continue;
        }
        // From a stray answer on, this drain too listens the standard time.
        if (watch.drained(std::string_view(chunk, static_cast<std::size_t>(n)), clock_.tick_ms())) unawaited = true;
    }
    // The drain lasted as the standard ones: what has not come by now is
    // no longer expected.
    watch.drain_ended(unawaited, true, clock_.tick_ms());
}

}  // namespace vn
