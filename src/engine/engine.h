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
    void set_quick_drain(bool on) { quick_ = on; }
    bool quick_drain() const { return quick_; }
    // Answers that may still arrive.
    int outstanding() const { return outstanding_; }
    // In quick mode only: one trace line naming the mode when a link opens
    // (the standard mode adds nothing to the log).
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
    void account(const Reply& reply);
    // A reception without a command of its own: a closed frame it took was
    // one of the outstanding answers.
    void account_collected(const Reply& reply);
    static bool closed_frame(const Reply& reply);
    void trace(std::string_view direction, std::string_view text, std::string_view trace_name);

    SerialPort& serial_;
    TcpClient& tcp_;
    Clock& clock_;
    Trace& trace_;
    bool quick_ = false;
    int outstanding_ = 0;
};

}  // namespace vn
