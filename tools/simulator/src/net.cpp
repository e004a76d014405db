#include "net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vsim {

#ifdef _WIN32

NetInit::NetInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}
NetInit::~NetInit() { WSACleanup(); }

namespace {
std::string last_error(const char* what) { return std::string(what) + ": error " + std::to_string(WSAGetLastError()); }
void close_handle(Socket::Handle h) { closesocket(static_cast<SOCKET>(h)); }
}  // namespace

#else

NetInit::NetInit() {}
NetInit::~NetInit() {}

namespace {
std::string last_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
void close_handle(Socket::Handle h) { ::close(static_cast<int>(h)); }
}  // namespace

#endif

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        reset();
        h_ = o.h_;
        o.h_ = kNone;
    }
    return *this;
}

void Socket::reset() {
    if (h_ != kNone) close_handle(h_);
    h_ = kNone;
}

bool Socket::send_all(const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
#ifdef _WIN32
        const int w = ::send(static_cast<SOCKET>(h_), p, static_cast<int>(left), 0);
        if (w <= 0) return false;
#else
        const ssize_t w = ::send(static_cast<int>(h_), p, left, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
#endif
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

RecvResult Socket::recv_some(std::string& out, int ms) {
    char buf[4096];
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(h_), &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int ready = select(0, &set, nullptr, nullptr, &tv);
    if (ready == 0) return RecvResult::timeout;
    if (ready < 0) return RecvResult::closed;
    const int n = ::recv(static_cast<SOCKET>(h_), buf, sizeof buf, 0);
#else
    pollfd p{static_cast<int>(h_), POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (ready == 0) return RecvResult::timeout;
    if (ready < 0) return RecvResult::closed;
    const ssize_t n = ::recv(static_cast<int>(h_), buf, sizeof buf, 0);
#endif
    if (n <= 0) return RecvResult::closed;
    out.append(buf, static_cast<std::size_t>(n));
    return RecvResult::data;
}

Socket connect_to(const std::string& host, const std::string& port, std::string& err) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
#ifdef _WIN32
        err = "cannot resolve " + host + ": error " + std::to_string(rc);
#else
        err = "cannot resolve " + host + ": " + gai_strerror(rc);
#endif
        return Socket();
    }
    err = "no address";
    Socket s;
    for (addrinfo* a = list; a; a = a->ai_next) {
#ifdef _WIN32
        const SOCKET h = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (h == INVALID_SOCKET) {
            err = last_error("socket");
            continue;
        }
        Socket candidate(static_cast<Socket::Handle>(h));
        if (::connect(h, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
#else
        const int h = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (h < 0) {
            err = last_error("socket");
            continue;
        }
        Socket candidate(static_cast<Socket::Handle>(h));
        if (::connect(h, a->ai_addr, a->ai_addrlen) != 0) {
#endif
            err = last_error("connect");
            continue;
        }
        int one = 1;
        setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        s = std::move(candidate);
        break;
    }
    freeaddrinfo(list);
    return s;
}

}  // namespace vsim
