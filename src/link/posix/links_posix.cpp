// POSIX side of the links (the native build): a serial device through
// termios, a TCP connection through BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/device.h"

namespace vn {
namespace {

// Milliseconds left until deadline on the monotonic clock.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to ms for fd to become readable. True when it is.
bool wait_readable(int fd, std::uint32_t ms) {
    const long long deadline = now_ms() + ms;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const long long left = deadline - now_ms();
        const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the read report the error
    }
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads what is waiting on a non-blocking fd after waiting up to wait_ms
// for the first byte. Readable with nothing to read is the end of the
// stream (a closed peer, a hung-up terminal): an error, or the caller would
// find the fd readable again at once and never wait.
long read_waiting(int fd, char* buf, std::size_t max, std::uint32_t wait_ms) {
    if (max == 0) return 0;
    if (!wait_readable(fd, wait_ms)) return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, max);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// Writes all of data within timeout_ms; returns the bytes written, -1 on an
// error before anything was written.
long write_within(int fd, std::string_view data, long long timeout_ms, int flags_for_send) {
    const long long deadline = now_ms() + timeout_ms;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = flags_for_send >= 0 ? ::send(fd, data.data() + done, data.size() - done, flags_for_send)
                                              : ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return done ? static_cast<long>(done) : -1;
        const long long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return static_cast<long>(done);
}

class PosixSerial final : public SerialDevice {
public:
    explicit PosixSerial(int fd) : fd_(fd) {}

    bool configure() override {
        termios t{};
        if (tcgetattr(fd_.get(), &t) != 0) return false;
        cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        return tcsetattr(fd_.get(), TCSANOW, &t) == 0;
    }

    LineControl set_control_lines() override {
        int dtr = TIOCM_DTR, rts = TIOCM_RTS;
        for (auto [request, bits] : {std::pair<unsigned long, int*>{TIOCMBIS, &dtr}, {TIOCMBIC, &rts}}) {
            if (::ioctl(fd_.get(), request, bits) != 0) {
                if (errno == ENOTTY || errno == EINVAL) return LineControl::unsupported;
                return LineControl::failed;
            }
        }
        return LineControl::ok;
    }

    long write(std::string_view data) override {
        return write_within(fd_.get(), data, serial_write_timeout_ms(data.size()), -1);
    }

    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override {
        // A pty whose other side is gone reports EIO or end of file: an
        // error, as a serial device that disappeared.
        return read_waiting(fd_.get(), buf, max, wait_ms);
    }

private:
    Fd fd_;
};

class PosixTcp final : public TcpConnection {
public:
    explicit PosixTcp(int fd) : fd_(fd) {}

    long write(std::string_view data) override {
        // No write time-out is given for TCP; a stalled peer is bounded by
        // the kernel's own retransmission limits.
        return write_within(fd_.get(), data, kTcpSendTimeoutMs, MSG_NOSIGNAL);
    }

    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override {
        return read_waiting(fd_.get(), buf, max, wait_ms);
    }

private:
    Fd fd_;
};

class PosixFactory final : public LinkFactory {
public:
    explicit PosixFactory(std::string device_dir) : device_dir_(std::move(device_dir)) {}

    std::unique_ptr<SerialDevice> open_serial(const std::string& name) override {
        if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return nullptr;
        const std::string number = name.substr(3);
        const std::string path =
            device_dir_.empty() ? "/dev/ttyS" + std::to_string(std::stoi(number) - 1) : device_dir_ + "/com" + number;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixSerial>(fd);
    }

    std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        if (port < 0 || port > 65535) return nullptr;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
        std::unique_ptr<TcpConnection> conn;
        for (addrinfo* a = found; a && !conn; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            conn = std::make_unique<PosixTcp>(fd);
        }
        ::freeaddrinfo(found);
        return conn;
    }

private:
    std::string device_dir_;
};

}  // namespace

std::unique_ptr<LinkFactory> system_link_factory(const std::string& serial_device_dir) {
    return std::make_unique<PosixFactory>(serial_device_dir);
}

}  // namespace vn
