// The library's two link objects: one serial port and one TCP client, both
// alive from load to unload. The exchange engine asks each whether it is
// connected and prefers the TCP client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/device.h"
#include "veltranova.h"

namespace vn {

// The controller's TCP port unless the application names another.
inline constexpr std::int32_t kDefaultTcpPort = VELTRANOVA_TCP_PORT;

// Results of a one-byte read.
constexpr int kNoByte = -1;
constexpr int kLinkError = -2;

class Link {
public:
    virtual ~Link() = default;
    virtual bool connected() const = 0;
    // See ByteChannel; -1 also when the link is not connected.
    virtual long write(std::string_view data) = 0;
    virtual long read(char* buf, std::size_t max, std::uint32_t wait_ms) = 0;
};

class SerialPort final : public Link {
public:
    explicit SerialPort(LinkFactory& factory) : factory_(factory) {}

    // Names the port "COMn" (moving to it when open under another name),
    // opens it if closed, applies the line settings and raises DTR and
    // lowers RTS. A device without modem lines is not an error. Returns
    // whether the port is open.
    bool open(std::uint8_t number);
    void close();

    // Safe to ask from any thread, also during another thread's exchange.
    bool connected() const override { return open_.load(std::memory_order_acquire); }
    long write(std::string_view data) override;
    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override;
    // The next input byte, waiting up to wait_ms for it: a byte value,
    // kNoByte, or kLinkError.
    int read_byte(std::uint32_t wait_ms);

    // The port's name, "COMn": the line it carries (an answer on its way
    // on that wire still arrives after the port is closed and opened again).
    const std::string& name() const { return name_; }

private:
    void drop_device();
    bool make_device();

    LinkFactory& factory_;
    std::string name_ = "COM1";
    std::unique_ptr<SerialDevice> device_;
    std::atomic<bool> open_{false};  // device_ is set; readable without the link lock
    // Bytes taken from the device but not yet consumed: they are still the
    // port's input queue (a frame's trailing bytes wait for the next reader).
    std::string ahead_;
    std::size_t ahead_pos_ = 0;
};

class TcpClient final : public Link {
public:
    explicit TcpClient(LinkFactory& factory) : factory_(factory) {}

    // Closes any connection, then connects to host:port. Returns the
    // client's active flag.
    bool open(const std::string& host, std::int32_t port);
    void close();

    bool active() const { return active_; }
    // Safe to ask from any thread, also during another thread's exchange.
    bool connected() const override { return connected_.load(std::memory_order_acquire); }
    // A failed send or receive (or the peer closing) leaves the client
    // disconnected.
    long write(std::string_view data) override;
    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override;

    const std::string& host() const { return host_; }
    std::int32_t port() const { return port_; }
    // Counts the connections made so far: every open that connects makes a
    // new one.
    std::uint64_t generation() const { return generation_; }

private:
    LinkFactory& factory_;
    std::string host_;
    std::int32_t port_ = kDefaultTcpPort;
    bool active_ = false;
    std::atomic<bool> connected_{false};  // conn_ is set and usable
    std::unique_ptr<TcpConnection> conn_;
    std::uint64_t generation_ = 0;
};

}  // namespace vn
