// The exchange engine: every conversation with the controller is one
// exchange - drain stale input, write one command on the open link, collect
// the reply within a time-out - ending in a typed reply (engine/reply.h).
// The TCP client is used whenever it is connected, the serial port
// otherwise, in every step; preferred() is the one place that decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/reply.h"
#include "engine/trace.h"
#include "link/links.h"
#include "platform/clock.h"

namespace vn {

// How long one drain listens on a quiet link.
inline constexpr std::uint32_t kDrainMs = 100;
// Quick drain: how long the line must stay quiet once nothing is
// outstanding. Serial: a few character times at 9600 baud (1.04 ms each);
// TCP: about a millisecond.
inline constexpr std::uint32_t kQuietSerialMs = 5;
inline constexpr std::uint32_t kQuietTcpMs = 1;
// Answers that may still be on their way are counted up to this many.
inline constexpr int kMaxOutstanding = 8;
// The learned window of the quick drain: a link that showed an unawaited
// answer stays wary until this many drains in a row, over at least this
// long, took nothing unawaited.
inline constexpr int kWaryCleanDrains = 100;
inline constexpr std::uint32_t kWaryCleanMs = 60000;
// The most one reception keeps, whatever the peer sends: many times the
// longest reply the controller has (123 characters). A reception also
// never outlasts its own time-out.
inline constexpr std::size_t kMaxReception = 4096;

class Engine {
public:
    Engine(SerialPort& serial, TcpClient& tcp, Clock& clock, Trace& trace)
        : serial_(serial), tcp_(tcp), clock_(clock), trace_(trace) {}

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
    // Answers that may still arrive on the link that carries the exchanges.
    int outstanding();
    // Whether the quick drain listens the whole standard time on that link.
    bool wary();
    // In quick mode only: one trace line naming the mode when a link opens
    // (the standard mode adds nothing to the log). What is outstanding
    // belongs to the connection it was sent on: an open that keeps the
    // carrying link's connection (the serial port opened again under its
    // name, the serial port opened while TCP carries) keeps it, a new
    // connection starts with nothing outstanding.
    void link_opened(std::string_view link);

private:
    enum class Which { none, serial, tcp };
    // The link that carries the exchange: TCP when connected, else serial
    // when open, else none.
    Which preferred() const;
    bool write(std::string_view text);
    Reply receive_on(Which link, std::uint32_t timeout_ms);
    Reply receive_serial(std::uint32_t timeout_ms);
    Reply receive_tcp(std::uint32_t timeout_ms);
    // `drains` drains of kDrainMs: received and dropped, or in quick mode
    // one quick drain that may last as long as they would.
    void drain(int drains);
    void drain_quickly(Which link, std::uint32_t budget_ms);
    // After a command's reception: an answer may still come unless a closed
    // frame arrived.
    void account(Which link, const Reply& reply);
    // A reception without a command of its own: a closed frame it took was
    // one of the outstanding answers.
    void account_collected(const Reply& reply);
    static bool closed_frame(const Reply& reply);
    void trace(std::string_view direction, std::string_view text, std::string_view trace_name);

    // What the engine knows of one link's connection.
    struct LineState {
        std::uint64_t generation = 0;  // the link's connection this belongs to
        int outstanding = 0;
        // The learned window: a doubled or unawaited answer has been seen.
        bool wary = false;
        int clean_drains = 0;
        std::uint32_t clean_since_ms = 0;
    };
    // The state of that link's current connection: what was outstanding on
    // an earlier connection is dropped (wariness, which is the
    // controller's, is kept).
    LineState* line(Which link);
    // A drain (or reception) showed, or did not show, an unawaited answer.
    void learn(LineState& st, bool unawaited);

    SerialPort& serial_;
    TcpClient& tcp_;
    Clock& clock_;
    Trace& trace_;
    bool quick_ = false;
    LineState serial_line_, tcp_line_;
};

}  // namespace vn
