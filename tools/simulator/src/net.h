// TCP sockets for the simulator's own clients (the control client), over
// POSIX sockets or Winsock: a move-only owner, a connect by name, and
// bounded waits.
#pragma once

#include <cstdint>
#include <string>

namespace vsim {

// Winsock needs starting once per process; elsewhere this does nothing.
class NetInit {
public:
    NetInit();
    ~NetInit();
    NetInit(const NetInit&) = delete;
    NetInit& operator=(const NetInit&) = delete;
};

enum class RecvResult { data, closed, timeout };

class Socket {
public:
    using Handle = std::uintptr_t;  // an int on POSIX, a SOCKET on Windows
    static constexpr Handle kNone = ~static_cast<Handle>(0);

    Socket() = default;
    explicit Socket(Handle h) : h_(h) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : h_(o.h_) { o.h_ = kNone; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return h_ != kNone; }
    Handle handle() const { return h_; }
    void reset();

    bool send_all(const std::string& data);
    // Waits up to `ms` for bytes and appends what came.
    RecvResult recv_some(std::string& out, int ms);

private:
    Handle h_ = kNone;
};

// Connects to HOST:PORT (a name or an IPv4/IPv6 address); on failure the
// socket is not valid and `err` says why.
Socket connect_to(const std::string& host, const std::string& port, std::string& err);

}  // namespace vsim
