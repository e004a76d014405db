// The exchange engine: every conversation with the controller is one
// exchange - drain stale input, write one command on the open link, collect
// the reply within a time-out - ending in the reply text, the empty text or
// one of the reply words. The TCP client is used whenever it is connected,
// the serial port otherwise, in every step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/trace.h"
#include "link/links.h"
#include "platform/clock.h"

namespace vn {

inline constexpr std::string_view kSendFailed = "FALHA ENVIO";   // command not written in full, or no link
inline constexpr std::string_view kDisconnected = "DESCONECTADO";  // no link to collect a reply from
inline constexpr std::string_view kNoAnswer = "SEM RESPOSTA";     // TCP: nothing arrived

// How long one drain listens on a quiet link.
inline constexpr std::uint32_t kDrainMs = 100;

class Engine {
public:
    // Either link may be missing (its creation failed at load).
    Engine(SerialPort* serial, TcpClient* tcp, Clock& clock, Trace& trace)
        : serial_(serial), tcp_(tcp), clock_(clock), trace_(trace) {}

    // The whole transaction. An empty command only collects a reply.
    std::string exchange(std::string_view trace_name, std::string_view command, std::uint32_t timeout_ms);
    // Drains, traces "TX: ", writes text on the preferred link; true when
    // all of it was written.
    bool transmit(std::string_view trace_name, std::string_view text);
    // One reception on the preferred link; the empty text with no link.
    std::string receive_frame(std::uint32_t timeout_ms);
    // Discards what is waiting on the preferred link (one reception of
    // kDrainMs whose result is dropped).
    void clear_input();

    bool tcp_connected() const { return tcp_ && tcp_->connected(); }
    bool serial_connected() const { return serial_ && serial_->connected(); }

private:
    std::string receive_serial(std::uint32_t timeout_ms);
    std::string receive_tcp(std::uint32_t timeout_ms);
    void trace(std::string_view direction, std::string_view text, std::string_view trace_name);

    SerialPort* serial_;
    TcpClient* tcp_;
    Clock& clock_;
    Trace& trace_;
};

}  // namespace vn
