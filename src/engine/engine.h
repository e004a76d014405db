// The exchange engine: every conversation with the controller is one
// exchange - drain stale input, write one command on the open link, collect
// the reply within a time-out - ending in a typed reply (engine/reply.h).
// The TCP client is used whenever it is connected, the serial port
// otherwise, in every step; carrier() is the one place that decides, and
// the exchange then talks to that link alone (engine/line.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/line.h"
#include "engine/reply.h"
#include "engine/trace.h"
#include "link/links.h"
#include "platform/clock.h"

namespace vn {

// How long one drain listens on a quiet link.
inline constexpr std::uint32_t kDrainMs = 100;

class Engine {
public:
    Engine(SerialPort& serial, TcpClient& tcp, Clock& clock, Trace& trace)
        : serial_line_(serial, clock), tcp_line_(tcp, clock), clock_(clock), trace_(trace) {}

    // The whole transaction: drain, drain, trace "TX: ", write, collect,
    // trace "RX: ". An empty command only collects a reply.
    Reply exchange(std::string_view trace_name, std::string_view command, std::uint32_t timeout_ms);
    // Drains, traces "TX: ", writes text on the preferred link; true when
    // all of it was written.
    bool transmit(std::string_view trace_name, std::string_view text);
    // One reception on the preferred link; disconnected with no link.
    Reply receive_frame(std::uint32_t timeout_ms);
    // Discards what is waiting on the preferred link (one reception of
    // kDrainMs whose result is dropped; in quick mode see quick_drain).
    void clear_input();

    // Quick drain (off unless the library's options turn it on). A drain
    // exists to swallow late answers, and the engine knows when one can
    // still come: after a command whose reception ended without a closed
    // frame (silence, the 0 and 1 ms time-outs of commands whose answer
    // is not awaited, a frame cut off). In quick mode a drain ends once
    // every such outstanding answer has been consumed (its ")" seen) and
    // the line has then stayed quiet for kQuietSerialMs / kQuietTcpMs;
    // when an outstanding answer does not come, the drains last as the
    // standard ones do (an exchange's two drains 2 x kDrainMs), and the
    // answer is no longer expected.
    //
    // A sale acknowledgement's answer is the exception: a controller that
    // confirms "(&I)" or "(&I6F)" answers "(I)", which is never the reply
    // to any other command. So no drain waits for it: it is counted when
    // it comes, in a drain (which then takes it without listening longer)
    // or in another command's reception, which drops it and goes on
    // collecting that command's reply. A controller that never confirms
    // its acknowledgements then costs a sale read nothing. Their answers
    // are counted for kAckAnswerMs after the last acknowledgement.
    //
    // A controller can also answer twice: a second copy of an answer whose
    // frame was closed comes later, and nothing tells it from a reply. The
    // engine learns it from the line: once a drain has taken an answer that
    // nothing was waiting for (or a reception held more than one frame),
    // the link is wary, and every quick drain on it listens the whole
    // standard time, as the standard drains do, until kWaryCleanDrains
    // drains in a row and at least kWaryCleanMs have passed without one.
    // What it cannot swallow: the first copy of that kind on a link (or the
    // first after a clean spell), which arrives before there is evidence.
    void set_quick_drain(bool on) { quick_ = on; }
    bool quick_drain() const { return quick_; }

    // Quiet drain (off unless the library's options turn it on). Between
    // two exchanges nobody reads the line, and whatever comes waits in the
    // port or the socket: so when a drain's first look finds nothing
    // waiting, the line has been quiet since the engine last listened (the
    // end of the last reception or drain on it), and that time counts as
    // drained. A drain then listens only for what is left of its standard
    // time since then (an exchange 2 x kDrainMs, a transmission kDrainMs);
    // a command that follows a line quiet that long goes out at once.
    // Anything waiting at the first look, or coming while the drain
    // listens, is taken, and the drain then listens its whole standard time
    // from its start. The guarantee is the standard drains': every answer
    // that comes up to 2 x kDrainMs after the engine last listened on the
    // line, or before the drain, is swallowed. What it no longer swallows:
    // an answer later than that which comes while the next command is
    // being answered, where the standard drains, still listening then,
    // would have taken it. And it takes everything waiting, where a
    // standard drain stops at its first ")".
    // With the quick drain as well, the quick drain counts the quiet time
    // the same way (drain_quickly).
    void set_quiet_drain(bool on) { quiet_ = on; }
    bool quiet_drain() const { return quiet_; }
    // Answers that may still arrive on the link that carries the exchanges,
    // acknowledgements' included.
    int outstanding();
    // Whether the quick drain listens the whole standard time on that link.
    bool wary();
    // In quick and quiet mode only: a trace line naming each mode when a
    // link opens, "QUICK DRAIN - link", "QUIET DRAIN - link" (the standard
    // mode adds nothing to the log). What is outstanding belongs to the
    // line it was sent on: a serial port keeps it under its
    // name (closed and opened again, moved to another number and back, or
    // closed by a failed open of another number), a TCP connection's ends
    // with it (engine/line.h).
    void link_opened(std::string_view link);

private:
    // The link that carries the exchange: TCP when connected, else serial
    // when open, else none.
    Line* carrier();
    // One reception on `line`; disconnected without one.
    // drop_acks: the reception of a command that is not an acknowledgement,
    // in quick mode (Line::receive).
    Reply receive_on(Line* line, std::uint32_t timeout_ms, bool drop_acks);
    // `drains` drains of kDrainMs: received and dropped, or in quick mode
    // one quick drain that may last as long as they would.
    void drain(int drains);
    void drain_quickly(Line& line, std::uint32_t budget_ms);
    void drain_counting_quiet(Line& line, std::uint32_t budget_ms);
    // After a command's reception: an answer may still come unless a closed
    // frame arrived (an acknowledgement's, when `ack`).
    void account(Line* line, const Reply& reply, bool ack);
    // A reception without a command of its own: a closed frame it took was
    // one of the outstanding answers.
    void account_collected(Line* line, const Reply& reply);
    static bool closed_frame(const Reply& reply);
    void trace(std::string_view direction, std::string_view text, std::string_view trace_name);

    SerialLine serial_line_;
    TcpLine tcp_line_;
    Clock& clock_;
    Trace& trace_;
    bool quick_ = false;
    bool quiet_ = false;
};

}  // namespace vn
