// The operating-system side of the two links: an open byte channel, the
// serial device with its line settings, the TCP connection, and the factory
// that opens them. Everything above this seam is platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vn {

// Serial write time-out: kSerialWriteBaseMs for the whole write plus
// kSerialWriteMsPerChar for each character.
inline constexpr std::uint32_t kSerialWriteBaseMs = 1000;
inline constexpr std::uint32_t kSerialWriteMsPerChar = 100;
// TCP sends give up after this long: a dead peer must not hold the caller
// forever.
inline constexpr std::uint32_t kTcpSendTimeoutMs = 60000;

inline std::uint32_t serial_write_timeout_ms(std::size_t chars) {
    const std::size_t ms = kSerialWriteBaseMs + kSerialWriteMsPerChar * chars;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Writes data; returns the bytes written (a short count when the write
    // time-out ran out), -1 on an error.
    virtual long write(std::string_view data) = 0;
    // Waits up to wait_ms for input (0: only looks), then takes what is
    // waiting, at most max bytes. Returns the count, 0 when nothing came,
    // -1 on an error or when the peer has closed.
    virtual long read(char* buf, std::size_t max, std::uint32_t wait_ms) = 0;
};

enum class LineControl {
    ok,
    unsupported,  // the device has no modem lines (virtual ports, ptys)
    failed,
};

class SerialDevice : public ByteChannel {
public:
    // 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control,
    // 1024-byte buffers; writes time out after 1000 ms + 100 ms a character.
    virtual bool configure() = 0;
    // Raises DTR, then lowers RTS.
    virtual LineControl set_control_lines() = 0;
};

class TcpConnection : public ByteChannel {};

class LinkFactory {
public:
    virtual ~LinkFactory() = default;
    // Opens the port named "COMn"; nullptr when it cannot be opened.
    virtual std::unique_ptr<SerialDevice> open_serial(const std::string& name) = 0;
    // Connects (blocking, after a name look-up when host is not a dotted
    // address); nullptr when no connection could be made.
    virtual std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) = 0;
};

// The system's ports and sockets. serial_device_dir: see LibraryOptions
// (the native build's folder of "comn" device links; empty for the
// system's own ports).
std::unique_ptr<LinkFactory> system_link_factory(const std::string& serial_device_dir);

}  // namespace vn
