// Windows side of the TCP link: a blocking Winsock stream socket. Reads
// wait in select() and take what ioctlsocket(FIONREAD) says is waiting.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>

#include "link/device.h"

namespace vn {

std::unique_ptr<TcpConnection> connect_win32_tcp(const std::string& host, std::int32_t port);

namespace {

// Winsock is started once, on the first connect, never from DllMain; it is
// never cleaned up (WSACleanup from DllMain is not allowed, and the process
// end releases it).
bool winsock_started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Owns one socket; move-only, closed on destruction.
class Socket {
public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = INVALID_SOCKET; }
    Socket& operator=(Socket&&) = delete;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    SOCKET get() const { return s_; }
    bool valid() const { return s_ != INVALID_SOCKET; }

private:
    SOCKET s_;
};

class Win32Tcp final : public TcpConnection {
public:
    explicit Win32Tcp(Socket s) : s_(std::move(s)) {}

    long write(std::string_view data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            const std::size_t left = data.size() - done;
            const int chunk = left > 0x10000 ? 0x10000 : static_cast<int>(left);
            const int n = ::send(s_.get(), data.data() + done, chunk, 0);
            if (n == SOCKET_ERROR || n <= 0) return -1;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<long>(done);
    }

    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override {
        if (max == 0) return 0;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s_.get(), &readable);
        timeval tv;
        tv.tv_sec = static_cast<long>(wait_ms / 1000);
        tv.tv_usec = static_cast<long>((wait_ms % 1000) * 1000);
        // The first argument is ignored by Winsock.
        const int ready = ::select(0, &readable, nullptr, nullptr, &tv);
        if (ready == SOCKET_ERROR) return -1;
        if (ready == 0) return 0;
        u_long waiting = 0;
        if (::ioctlsocket(s_.get(), FIONREAD, &waiting) == SOCKET_ERROR) return -1;
        // Readable with nothing waiting: the peer has closed (or an error is
        // pending); recv reports which without blocking.
        std::size_t want = waiting == 0 ? 1 : static_cast<std::size_t>(waiting);
        if (want > max) want = max;
        if (want > 0x10000) want = 0x10000;
        const int n = ::recv(s_.get(), buf, static_cast<int>(want), 0);
        if (n == SOCKET_ERROR || n == 0) return -1;
        return n;
    }

private:
    Socket s_;
};

}  // namespace

std::unique_ptr<TcpConnection> connect_win32_tcp(const std::string& host, std::int32_t port) {
    if (port < 0 || port > 65535) return nullptr;
    if (!winsock_started()) return nullptr;
    addrinfo hints;
    ZeroMemory(&hints, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // Both host names and dotted addresses go through getaddrinfo.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
    const std::unique_ptr<addrinfo, void(WSAAPI*)(addrinfo*)> owned(found, ::freeaddrinfo);
    std::unique_ptr<TcpConnection> conn;
    for (addrinfo* a = found; a && !conn; a = a->ai_next) {
        Socket s(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!s.valid()) continue;
        if (::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) continue;
        const BOOL one = TRUE;
        ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        const DWORD send_timeout = kTcpSendTimeoutMs;
        ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout),
                     sizeof send_timeout);
        conn = std::make_unique<Win32Tcp>(std::move(s));
    }
    return conn;
}

}  // namespace vn
