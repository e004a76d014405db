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
    // kDrainMs whose result is dropped).
    void clear_input();

private:
    enum class Which { none, serial, tcp };
    // The link that carries the exchange: TCP when connected, else serial
    // when open, else none.
    Which preferred() const;
    bool write(std::string_view text);
    Reply receive_on(Which link, std::uint32_t timeout_ms);
    Reply receive_serial(std::uint32_t timeout_ms);
    Reply receive_tcp(std::uint32_t timeout_ms);
    void trace(std::string_view direction, std::string_view text, std::string_view trace_name);

    SerialPort& serial_;
    TcpClient& tcp_;
    Clock& clock_;
    Trace& trace_;
};

}  // namespace vn
