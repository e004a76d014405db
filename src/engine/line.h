// One link as the exchange engine uses it: its own reception of a reply,
// its quiet time, and the watch of the connection it carries now. The
// engine picks the one link that carries an exchange (TCP when connected,
// else the serial port) and talks to it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/line_watch.h"
#include "engine/reply.h"
#include "link/links.h"
#include "platform/clock.h"

namespace vn {

// Quick drain: how long the line must stay quiet once nothing is
// outstanding. Serial: a few character times at 9600 baud (1.04 ms each);
// TCP: about a millisecond.
inline constexpr std::uint32_t kQuietSerialMs = 5;
inline constexpr std::uint32_t kQuietTcpMs = 1;
// The most one reception keeps, whatever the peer sends: many times the
// longest reply the controller has (123 characters). A reception also
// never outlasts its own time-out.
inline constexpr std::size_t kMaxReception = 4096;

class Line {
public:
    virtual ~Line() = default;
    virtual bool connected() const = 0;
    // The bytes written, -1 on an error or when the link is not open.
    virtual long write(std::string_view text) = 0;
    // Waits up to wait_ms for input, then takes what is waiting (at most
    // max bytes): the count, 0 when nothing came, -1 when the link went
    // away.
    virtual long read(char* buf, std::size_t max, std::uint32_t wait_ms) = 0;
    // The link's reception of one reply within timeout_ms (serial: frame
    // assembly; TCP: polling). With `acks`, the reception of a command
    // that is not an acknowledgement: an acknowledgement's answer is no
    // reply to it, and is dropped (acks->ack_answer_dropped) while the
    // reception goes on.
    virtual Reply receive(std::uint32_t timeout_ms, LineWatch* acks) = 0;
    // The quick drain's guard time on this link.
    virtual std::uint32_t quiet_ms() const = 0;
    // What the engine knows of the line the link carries now: what was
    // outstanding on an earlier TCP connection is dropped; a serial port's
    // stays with its name.
    virtual LineWatch& watch() = 0;
};

class SerialLine final : public Line {
public:
    SerialLine(SerialPort& port, Clock& clock) : port_(port), clock_(clock) {}
    bool connected() const override { return port_.connected(); }
    long write(std::string_view text) override { return port_.write(text); }
    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override { return port_.read(buf, max, wait_ms); }
    Reply receive(std::uint32_t timeout_ms, LineWatch* acks) override;
    std::uint32_t quiet_ms() const override { return kQuietSerialMs; }
    LineWatch& watch() override;

private:
    SerialPort& port_;
    Clock& clock_;
    // One watch per port name: what is outstanding belongs to the port,
    // and a port left (closed, moved to another number, or lost in a
    // failed open of another number) and opened again still has it. At
    // most 256 names ("COM0" to "COM255").
    std::map<std::string, LineWatch, std::less<>> watches_;
};

class TcpLine final : public Line {
public:
    TcpLine(TcpClient& client, Clock& clock) : client_(client), clock_(clock) {}
    bool connected() const override { return client_.connected(); }
    long write(std::string_view text) override { return client_.write(text); }
    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override { return client_.read(buf, max, wait_ms); }
    Reply receive(std::uint32_t timeout_ms, LineWatch* acks) override;
    std::uint32_t quiet_ms() const override { return kQuietTcpMs; }
    LineWatch& watch() override;

private:
    // Takes every acknowledgement's answer out of what was received.
    void drop_ack_answers(std::string& got, LineWatch& acks);

    TcpClient& client_;
    Clock& clock_;
    LineWatch watch_;
    std::uint64_t generation_ = 0;
};

// A frame has been opened by "(" and not yet closed by a ")" after it.
bool frame_open(std::string_view s);
// A frame has been closed more than once in one reception: two answers
// where one was asked for.
bool several_frames(std::string_view s);

}  // namespace vn
