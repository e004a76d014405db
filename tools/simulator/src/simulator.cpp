/*
 * Runs the simulator: one loop waits on the stop pipe, the TCP and control sockets and the
 * pseudo-terminal, and hands what arrives to its reader. Bytes from a link are assembled into
 * frames, and on_frame takes the answer from a scripted reply, the replay or the station model, in
 * that order, and queues it as timed pieces on that link's writer. The writers send through the
 * sink methods, where tcp_mutex_ and the connection number keep an answer from reaching a
 * different client. set_up comes before the loop, and tear_down stops the writers before it closes
 * descriptors.
 */
#include "simulator.h"

// Windows: TCP and the control channel over Winsock (no pseudo-terminal);
// everything else: POSIX.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace vsim {

namespace {

// The wall clock in microseconds since 1970: what "frames time" shows, so a
// test can set a frame beside the times other processes wrote down.
std::int64_t realtime_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

#ifdef _WIN32
// A socket in an int, as the POSIX side keeps its descriptors: on 32-bit
// Windows a SOCKET is 32 bits, and INVALID_SOCKET reads as -1.
using pollfd = WSAPOLLFD;
// Gives WSAPoll the POSIX name and arguments, so that the loop is written once for both systems.
int poll(pollfd* fds, std::size_t n, int ms) { return WSAPoll(fds, static_cast<ULONG>(n), ms); }
void close_fd(int fd) { closesocket(static_cast<SOCKET>(fd)); }
int last_socket_error() { return WSAGetLastError(); }
// These errors mean that nothing was received yet, not that the connection is lost; the callers
// keep the descriptor and try again.
bool interrupted(int e) { return e == WSAEINTR || e == WSAEWOULDBLOCK; }
constexpr int kNoSignal = 0;
// No pipe to wake the loop: it looks at the stop flag this often.
constexpr int kStopPollMs = 100;
// Stays at -1 on Windows, so the loop leaves it out of its descriptors.
int g_stop_pipe[2] = {-1, -1};
std::string sys_err(const std::string& what) { return what + ": error " + std::to_string(WSAGetLastError()); }
#else
void close_fd(int fd) { close(fd); }
int last_socket_error() { return errno; }
bool interrupted(int e) { return e == EINTR || e == EAGAIN; }
// Without this flag, sending to a peer that has gone raises SIGPIPE, which by default ends the
// process.
constexpr int kNoSignal = MSG_NOSIGNAL;
int g_stop_pipe[2] = {-1, -1};
std::string sys_err(const std::string& what) { return what + ": " + std::strerror(errno); }
#endif

// How often a moving station is looked at without frames (its volumes do
// not depend on it, only the moments when a pump stops or a customer acts).
constexpr int kFuellingTickMs = 20;
// Written from a signal handler, hence the one integer type the language allows there for a plain
// flag.
volatile std::sig_atomic_t g_stop_requested = 0;

// Returns the listening descriptor, or -1 with the reason in err. A port of 0 lets the system
// choose one, and bound gets the port really in use.
int listen_on(const std::string& host, int port, int& bound, std::string& err) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Takes numeric addresses only; a host name is not looked up.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        err = "not an IPv4 address: " + host;
        return -1;
    }
#ifdef _WIN32
    const int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
#else
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (fd < 0) {
        err = sys_err("socket");
        return -1;
    }
#ifndef _WIN32
    // (On Windows SO_REUSEADDR would let another program take the port.)
    int one = 1;
    // Lets a restarted simulator take its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 4) < 0) {
        // The message is made before the socket is closed, because closing may change the error
        // code.
        err = sys_err(host + ":" + std::to_string(port));
        close_fd(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    // Reads the address back, the only way to learn the port when 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

// A new connection on `listen_fd`, with Nagle off; -1 when none.
int accept_on(int listen_fd) {
#ifdef _WIN32
    const SOCKET h = accept(static_cast<SOCKET>(listen_fd), nullptr, nullptr);
    if (h == INVALID_SOCKET) return -1;
    const int fd = static_cast<int>(h);
#else
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
#endif
    int one = 1;
    // With Nagle on, small pieces could be held back and joined, which would hide the gaps and
    // splits the simulator makes on purpose.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return fd;
}

int recv_on(int fd, char* buf, std::size_t size) {
#ifdef _WIN32
    return recv(static_cast<SOCKET>(fd), buf, static_cast<int>(size), 0);
#else
    return static_cast<int>(recv(fd, buf, size, 0));
#endif
}

// One send may take only part of the data, so it goes on from where the last one stopped. False
// means that the rest was not sent, though a part may have been.
bool send_all_on(int fd, const char* data, std::size_t n) {
    while (n > 0) {
#ifdef _WIN32
        const int w = send(static_cast<SOCKET>(fd), data, static_cast<int>(n), 0);
#else
        const ssize_t w = send(fd, data, n, kNoSignal);
        if (w < 0 && errno == EINTR) continue;
#endif
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

#ifndef _WIN32
// Termios wants its own constants and not the plain number; a rate that is not listed is set as
// 9600.
speed_t speed_for(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}
#endif

}  // namespace

// Does nothing but set a flag and write one byte, both of which are allowed inside a signal
// handler.
void Simulator::request_stop() {
    g_stop_requested = 1;
#ifndef _WIN32
    // A stop may be asked for before set_up has made the pipe; the flag alone then keeps the loop
    // from starting.
    if (g_stop_pipe[1] >= 0) {
        char c = 1;
        // The result does not matter: the pipe does not block, and if it is full there is already
        // something in it to wake the loop.
        ssize_t r = write(g_stop_pipe[1], &c, 1);
        (void)r;
    }
#endif
}

// The initialisers read one another, and members are initialised in the order of their
// declaration, so the class must declare opt_, seed_ and rng_ in that order.
Simulator::Simulator(Options opt) : opt_(std::move(opt)), seed_(opt_.seed), rng_(seed_) {}

Simulator::~Simulator() { tear_down(); }

void Simulator::log(const std::string& what) const {
    if (!opt_.verbose) return;
    // Static, so one lock covers all the simulators in the process and their lines do not mix.
    static std::mutex m;
    const std::int64_t us = realtime_us();
    const std::tm tm = local_time(static_cast<std::time_t>(us / 1000000));
    char stamp[32];
    // The time is split into whole seconds and milliseconds: 5123456 microseconds give second 5
    // and ".123".
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(us / 1000 % 1000));
    std::lock_guard<std::mutex> lk(m);
    std::fprintf(stderr, "%s %s\n", stamp, what.c_str());
    std::fflush(stderr);
}

// On failure it returns at once and leaves open what it had opened so far; run() then calls
// tear_down to close it.
bool Simulator::set_up(std::string& err) {
    if (!opt_.station_file.empty()) {
        if (!start_model_.load_file(opt_.station_file, err)) return false;
        // The loaded station is kept apart from the running copy, which changes with the frames it
        // handles.
        model_ = start_model_;
    }
    if (!opt_.replay_file.empty() && !load_replay(opt_.replay_file, err)) return false;
#ifndef _WIN32
    // Non-blocking, so that the write in request_stop cannot hang inside a signal handler.
    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        err = sys_err("pipe");
        return false;
    }
#endif
    // A negative port leaves the link out, while 0 asks for a free port.
    if (opt_.tcp_port >= 0) {
        tcp_listen_ = listen_on(opt_.host, opt_.tcp_port, tcp_port_bound_, err);
        if (tcp_listen_ < 0) return false;
        tcp_writer_ = std::make_unique<LinkWriter>(
            [this](std::uint64_t conn, const char* d, std::size_t n) { return tcp_sink(conn, d, n); }, 0,
            [this](const std::string& s) { log("tx tcp " + escape_bytes(s)); });
    }
    if (opt_.pty && !open_pty(err)) return false;
    if (opt_.control_port >= 0) {
        control_listen_ = listen_on(opt_.host, opt_.control_port, control_port_bound_, err);
        if (control_listen_ < 0) return false;
    }
    return true;
}

#ifdef _WIN32
bool Simulator::open_pty(std::string& err) {
    err = "--pty: no pseudo-terminal on Windows (use --tcp)";
    return false;
}
#else
bool Simulator::open_pty(std::string& err) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    pty_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[256];
    if (pty_master_ < 0 || grantpt(pty_master_) < 0 || unlockpt(pty_master_) < 0 ||
        ptsname_r(pty_master_, path, sizeof path) != 0) {
        err = sys_err("pseudo-terminal");
        return false;
    }
    pty_slave_path_ = path;
    // Our own handle on the slave stays open for the whole run. Without it the master reports a
    // hang-up whenever no program has the slave open, and the loop would spin on that.
    pty_slave_keep_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (pty_slave_keep_ < 0 || tcgetattr(pty_slave_keep_, &tio) < 0) {
        err = sys_err(pty_slave_path_);
        return false;
    }
    // Raw mode switches off echo, line editing and the translation of line ends; otherwise the
    // terminal could send our own answers back to us as input.
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed_for(opt_.baud));
    cfsetospeed(&tio, speed_for(opt_.baud));
    tcsetattr(pty_slave_keep_, TCSANOW, &tio);
    // Lets a write return at once when the buffer is full; pty_sink then does its own limited
    // waiting.
    fcntl(pty_master_, F_SETFL, fcntl(pty_master_, F_GETFL) | O_NONBLOCK);
    if (!opt_.pty_link.empty()) {
        struct stat st {};
        // lstat looks at the link itself, so a link left behind whose target is gone is still
        // found and replaced.
        if (lstat(opt_.pty_link.c_str(), &st) == 0) {
            // An ordinary file or a directory at this path is never removed.
            if (!S_ISLNK(st.st_mode)) {
                err = opt_.pty_link + " exists and is not a symbolic link";
                return false;
            }
            unlink(opt_.pty_link.c_str());
        }
        if (symlink(pty_slave_path_.c_str(), opt_.pty_link.c_str()) < 0) {
            err = sys_err("symlink " + opt_.pty_link);
            return false;
        }
        link_created_ = true;
    }
    pty_writer_ =
        std::make_unique<LinkWriter>([this](std::uint64_t, const char* d, std::size_t n) { return pty_sink(d, n); },
                                     opt_.baud, [this](const std::string& s) { log("tx pty " + escape_bytes(s)); });
    return true;
}
#endif

void Simulator::tear_down() {
    // The writers are stopped first, because their sinks use the descriptors closed below. Each
    // descriptor is then set to -1, so a second call, as from the destructor after run(), has
    // nothing left to close.
    if (tcp_writer_) tcp_writer_->stop();
    if (pty_writer_) pty_writer_->stop();
    if (tcp_fd_ >= 0) close_fd(tcp_fd_);
    tcp_fd_ = -1;
    for (int* fd : {&tcp_listen_, &control_listen_}) {
        if (*fd >= 0) close_fd(*fd);
        *fd = -1;
    }
    for (ControlClient& c : controls_) close_fd(c.fd);
    controls_.clear();
#ifndef _WIN32
    for (int* fd : {&pty_master_, &pty_slave_keep_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (link_created_) {
        // Remove the link only while it still points at our slave.
        char target[256];
        // readlink writes no terminating zero, so the text is built from the returned length.
        ssize_t n = readlink(opt_.pty_link.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, n) == pty_slave_path_) unlink(opt_.pty_link.c_str());
        link_created_ = false;
    }
#endif
}

int Simulator::run() {
    std::string err;
    if (!set_up(err)) {
        std::fprintf(stderr, "veltranova-sim: %s\n", err.c_str());
        tear_down();
        return 1;
    }
    if (tcp_listen_ >= 0) std::printf("tcp %s:%d\n", opt_.host.c_str(), tcp_port_bound_);
    if (pty_master_ >= 0) std::printf("pty %s\n", pty_slave_path_.c_str());
    if (control_listen_ >= 0) std::printf("control %s:%d\n", opt_.host.c_str(), control_port_bound_);
    // A program that starts the simulator can wait for this line: the addresses are printed before
    // it and the links are already open. The flush matters because output to a pipe is otherwise
    // held in a buffer.
    std::printf("ready\n");
    std::fflush(stdout);
    if (replay_.active()) start_replay();

    loop();
    tear_down();
    return 0;
}

void Simulator::loop() {
    enum class Source { stop, tcp_listen, tcp, pty, control_listen, control };
    while (!quit_ && !g_stop_requested) {
        // Only open descriptors go in (WSAPoll refuses the others).
        std::vector<pollfd> fds;
        std::vector<Source> what;
        const auto add = [&](int fd, Source src) {
            if (fd < 0) return;
            pollfd p{};
#ifdef _WIN32
            p.fd = static_cast<SOCKET>(fd);
#else
            p.fd = fd;
#endif
            p.events = POLLIN;
            fds.push_back(p);
            what.push_back(src);
        };
        add(g_stop_pipe[0], Source::stop);
        add(tcp_listen_, Source::tcp_listen);
        add(tcp_fd_, Source::tcp);
        add(pty_master_, Source::pty);
        add(control_listen_, Source::control_listen);
        for (const ControlClient& c : controls_) add(c.fd, Source::control);

        // While nozzles fuel or a scenario runs, the station moves on its
        // own: pumps stop at their presets, customers come and go.
        const bool moving = !replay_.active() && model_.moving();
        int wait_ms = moving ? kFuellingTickMs : -1;
#ifdef _WIN32
        if (wait_ms < 0 || wait_ms > kStopPollMs) wait_ms = kStopPollMs;
#endif
        if (poll(fds.data(), fds.size(), wait_ms) < 0) {
            // After a signal the loop condition is tested again, which is where the stop flag is
            // seen.
            if (interrupted(last_socket_error())) continue;
            log(sys_err("poll"));
            return;
        }
        // The station is brought up to the present before the frames that have just arrived are
        // handled.
        if (moving) model_.advance();
        const auto ready = [&](Source src) {
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (what[i] == src && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) return true;
            return false;
        };
        if (ready(Source::stop)) return;  // signal
        // The current client is read before a new one is accepted. The poll results belong to the
        // old descriptor, and accept_tcp replaces it.
        if (ready(Source::tcp)) read_tcp();
        if (ready(Source::pty)) read_pty();
        if (ready(Source::tcp_listen)) accept_tcp();
        // Control clients may be closed while we go; walk a copy of the fds.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (what[i] != Source::control || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Looked up by descriptor, because removing a client moves the places of those behind
            // it.
            for (std::size_t k = 0; k < controls_.size(); ++k) {
                if (static_cast<std::intptr_t>(controls_[k].fd) != static_cast<std::intptr_t>(fds[i].fd)) continue;
                if (!read_control(controls_[k])) {
                    // The client is closed and erased here and not inside read_control, which
                    // still works on a reference to it.
                    close_fd(controls_[k].fd);
                    controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(k));
                }
                break;
            }
            if (quit_) return;
        }
        // Accepted last, so a new client that gets the number of one just closed is not taken for
        // it in the walk above.
        if (ready(Source::control_listen)) accept_control();
    }
}

// --- TCP ------------------------------------------------------------------

void Simulator::accept_tcp() {
    const int fd = accept_on(tcp_listen_);
    if (fd < 0) return;
    // There is one TCP client at a time, and a newcomer takes the place of the current one.
    if (tcp_fd_ >= 0) close_tcp("replaced by a new client");
#ifdef _WIN32
    const DWORD send_timeout_ms = 1000;
    setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout_ms),
               sizeof send_timeout_ms);
#else
    // tcp_sink holds tcp_mutex_ while it sends, and closing the client needs the same lock. A
    // limit of one second per send keeps a client that has stopped reading from blocking it for
    // good.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
    {
        // The descriptor and its number change together under the lock, so tcp_sink never sees the
        // new socket with the old number.
        std::lock_guard<std::mutex> lk(tcp_mutex_);
        tcp_fd_ = fd;
        ++tcp_conn_;
    }
    // Half a frame from an earlier client must not be joined to the first bytes of this one.
    tcp_frames_.reset();
    log("tcp client connected");
    if (replay_leading_tcp_) {
        // Cleared before sending, so a client that connects later does not get the leading texts
        // again.
        replay_leading_tcp_ = false;
        send_pieces(Link::tcp, replay_.leading());
    }
}

void Simulator::close_tcp(const char* why) {
    if (tcp_fd_ < 0) return;
    // Answers still waiting are dropped before the socket goes away.
    tcp_writer_->cancel_all();
    {
        // Waits for a send in progress to end. Otherwise the descriptor could be closed and its
        // number given to another connection in the middle of it.
        std::lock_guard<std::mutex> lk(tcp_mutex_);
        close_fd(tcp_fd_);
        tcp_fd_ = -1;
    }
    tcp_frames_.reset();
    log(std::string("tcp client closed: ") + why);
}

void Simulator::read_tcp() {
    char buf[4096];
    const int n = recv_on(tcp_fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && interrupted(last_socket_error())) return;
        close_tcp(n == 0 ? "client closed" : "receive error");
        return;
    }
    // The time is taken right after the bytes arrive and travels with the frames as the origin of
    // their answers.
    on_bytes(Link::tcp, buf, static_cast<std::size_t>(n), LinkWriter::Clock::now());
}

bool Simulator::tcp_sink(std::uint64_t conn, const char* data, std::size_t n) {
    std::lock_guard<std::mutex> lk(tcp_mutex_);
    // An answer made for an earlier client carries that client's number and is refused here, even
    // though a socket is open.
    if (tcp_fd_ < 0 || conn != tcp_conn_) return false;
    return send_all_on(tcp_fd_, data, n);
}

// --- pseudo-terminal -------------------------------------------------------

#ifdef _WIN32
void Simulator::read_pty() {}
bool Simulator::pty_sink(const char*, std::size_t) { return false; }
#else
void Simulator::read_pty() {
    char buf[4096];
    ssize_t n = read(pty_master_, buf, sizeof buf);
    // No data or an error is simply passed over; the terminal itself stays open until tear_down.
    if (n > 0) on_bytes(Link::pty, buf, static_cast<std::size_t>(n), LinkWriter::Clock::now());
}

bool Simulator::pty_sink(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(pty_master_, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // Nobody reads the other side and its buffer is full.
            pollfd p{pty_master_, POLLOUT, 0};
            // Waits up to one second for room and then gives the text up, so that an unread
            // terminal does not hold the writer for ever.
            if (poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
#endif

// --- frames and answers ----------------------------------------------------

void Simulator::on_bytes(Link link, const char* data, std::size_t n, LinkWriter::Clock::time_point when) {
    bytes_[static_cast<int>(link)] += n;
    // Each link has its own assembler, so a frame begun on one is not completed by bytes from the
    // other.
    FrameAssembler& fa = link == Link::tcp ? tcp_frames_ : pty_frames_;
    // One read may complete several frames, or none; those from the same read share one time of
    // arrival.
    for (const std::string& frame : fa.feed(data, n)) {
        on_frame(link, frame, when);
        if (link == Link::tcp && tcp_fd_ < 0) break;  // dropped: ignore the rest
    }
}

void Simulator::on_frame(Link link, const std::string& frame, LinkWriter::Clock::time_point when) {
    // Recorded before any behaviour is applied, so frames that are dropped or left unanswered are
    // listed too.
    frames_.push_back({link, frame, realtime_us()});
    any_frame_ = true;
    last_rx_ = link;
    log(std::string("rx ") + name(link) + " " + escape_bytes(frame));

    if (link == Link::tcp && b_.drop_next) {
        // Works once. The frame that triggers it reaches neither the replay nor the station.
        b_.drop_next = false;
        close_tcp("drop");
        return;
    }
    // A replay stands in for the station, and every frame that reaches it
    // is checked against the recording.
    Replay::Answer replayed;
    if (replay_.active()) {
        // The state is compared before and after the frame, so the mismatch is reported one time,
        // by the frame that caused it, whether or not logging is on.
        const bool was_off_track = replay_.state() == Replay::State::mismatch;
        replayed = replay_.on_frame(frame);
        if (!was_off_track && replay_.state() == Replay::State::mismatch) {
            std::fprintf(stderr, "veltranova-sim: %s\n", replay_.mismatch_text().c_str());
            std::fflush(stderr);
        }
    }
    // Injections wait for the answer (and anything before it) to be written.
    std::vector<std::pair<int, std::string>> injects;
    // The swap empties the list, so these texts go out with this frame and not again with the
    // next.
    injects.swap(b_.injects);
    const auto submit_injects = [&] {
        for (auto& [ms, text] : injects) {
            LinkWriter::Job job;
            job.origin = when;
            job.pieces.push_back({LinkWriter::Ms(ms), std::move(text), LinkWriter::Ms(0)});
            submit(link, std::move(job));
        }
    };
    // The station model does not see the frame either, but an active replay has already moved on
    // by it.
    if (b_.silent) return submit_injects();

    // A scripted reply stands in for the controller: the model does not see
    // the frame.
    std::optional<std::string> answer;
    int extra_ms = 0;
    // One scripted reply is used up per frame. An empty one also takes its turn and sends nothing.
    if (!b_.replies.empty()) {
        answer = b_.replies.front();
        b_.replies.pop_front();
    } else if (replay_.active()) {
        answer = replayed.reply;
    } else {
        answer = model_.handle(frame);
        if (model_.answered_ack() && model_.ack_reply().max_ms > 0) {
            // The wait is drawn only for an answer from the model that has a wait set, so other
            // frames use up no random number here.
            extra_ms = pick_ms(model_.ack_reply().min_ms, model_.ack_reply().max_ms);
            log(std::string("ackreply ") + name(link) + " +" + std::to_string(extra_ms) + " ms");
        }
    }
    // No value and an empty text both mean that nothing is answered.
    const bool answered = answer && !answer->empty();
    if (!answered && replayed.then.empty()) return submit_injects();

    LinkWriter::Job job;
    job.origin = when;
    if (answered) {
        // The copy: right behind the answer (inside the same text, as split
        // sees it) or a piece of its own after a gap.
        Behaviour::Doubling& d = b_.doubling;
        // The order of the tests matters: a frame is counted in seen only when doubling is on and
        // the frame begins with head. With every at 3, the third, sixth and ninth such frames are
        // doubled; every must be at least 1.
        const bool copy = d.on && frame.compare(0, d.head.size(), d.head) == 0 && ++d.seen % d.every == 0;
        const bool close_copy = copy && d.max_ms == 0;
        // The garbage goes before the first answer only; a copy is sent without it.
        std::string text = b_.garbage + *answer;
        if (close_copy) text += *answer;
        const LinkWriter::Ms byte_gap(b_.byte_gap_ms);
        const LinkWriter::Ms delay(b_.delay_ms + extra_ms);
        const std::size_t split = b_.split_bytes;
        // The split counts the garbage and a close copy too: with 2 bytes of garbage and a
        // 34-character answer sent twice, a split at 40 falls 4 bytes into the copy. A split at or
        // beyond the end leaves the text in one piece.
        if (split > 0 && split < text.size()) {
            job.pieces.push_back({delay, text.substr(0, split), byte_gap});
            job.pieces.push_back({LinkWriter::Ms(b_.split_gap_ms), text.substr(split), byte_gap});
        } else {
            job.pieces.push_back({delay, text, byte_gap});
        }
        if (copy && !close_copy) {
            const int gap = pick_ms(d.min_ms, d.max_ms);
            log(std::string("double ") + name(link) + " +" + std::to_string(gap) + " ms");
            job.pieces.push_back({LinkWriter::Ms(gap), *answer, byte_gap});
        }
    }
    // The recording's receptions without a command, as their turn comes.
    for (const Replay::Send& s : replayed.then)
        job.pieces.push_back({LinkWriter::Ms(s.gap_ms), s.text, LinkWriter::Ms(0)});
    submit(link, std::move(job));
    // Submitted as jobs of their own after the answer, which puts them behind it in the writer.
    submit_injects();
}

void Simulator::submit(Link link, LinkWriter::Job job) {
    if (link == Link::tcp) {
        // Ties the job to the present connection; if the client is replaced before it is written,
        // tcp_sink refuses it.
        job.conn = tcp_conn_;
        tcp_writer_->submit(std::move(job));
    } else {
        pty_writer_->submit(std::move(job));
    }
}

int Simulator::pick_ms(int lo, int hi) {
    // Equal limits return without drawing, so a fixed gap does not change the random sequence.
    if (hi <= lo) return lo;
    // Not std::uniform_int_distribution, whose results differ between
    // standard libraries: a seed gives the same gaps on every build.
    const std::uint32_t span = static_cast<std::uint32_t>(hi - lo) + 1;
    // Both ends are included: for 20 to 50 the span is 31, the remainder 0 to 30 and the result 20
    // to 50.
    return lo + static_cast<int>(rng_() % span);
}

// True means that the text was queued, not that it was delivered; false means that the link is not
// open.
bool Simulator::send_text(Link link, const std::string& text) {
    LinkWriter::Job job;
    job.pieces.push_back({LinkWriter::Ms(0), text, LinkWriter::Ms(0)});
    if (link == Link::tcp) {
        if (tcp_fd_ < 0) return false;
        job.conn = tcp_conn_;
        tcp_writer_->submit(std::move(job));
    } else {
        if (pty_master_ < 0) return false;
        pty_writer_->submit(std::move(job));
    }
    return true;
}

void Simulator::send_pieces(Link link, const std::vector<Replay::Send>& sends) {
    if (sends.empty()) return;
    // All the texts go into one job, which keeps their order and the recorded gaps between them.
    LinkWriter::Job job;
    for (const Replay::Send& s : sends) job.pieces.push_back({LinkWriter::Ms(s.gap_ms), s.text, LinkWriter::Ms(0)});
    if (link == Link::tcp) {
        if (tcp_fd_ < 0) return;
        job.conn = tcp_conn_;
        tcp_writer_->submit(std::move(job));
    } else if (pty_writer_) {
        pty_writer_->submit(std::move(job));
    }
}

// --- replay ----------------------------------------------------------------

bool Simulator::load_replay(const std::string& path, std::string& err) {
    // Binary mode keeps the CR LF line ends as they were recorded on either system.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        err = sys_err(path);
        return false;
    }
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    // Asked before the file is closed, since the stream cannot be used afterwards. A short read
    // alone does not tell an error from the end of the file.
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok) {
        err = path + ": cannot read it";
        return false;
    }
    std::string why;
    if (!replay_.load(text, why)) {
        // The reason already begins with the line number, so the message reads "path:12: what".
        err = path + ":" + why;
        return false;
    }
    // Set only after a successful load, so the path always belongs to the recording in use.
    replay_path_ = path;
    return true;
}

void Simulator::start_replay() {
    replay_.rewind();
    // Without a client yet, the leading texts wait for the first one to connect. The terminal has
    // no such moment, so its texts are sent at once.
    replay_leading_tcp_ = tcp_listen_ >= 0;
    if (tcp_fd_ >= 0) {
        replay_leading_tcp_ = false;
        send_pieces(Link::tcp, replay_.leading());
    }
    if (pty_master_ >= 0) send_pieces(Link::pty, replay_.leading());
}

// --- control channel -------------------------------------------------------

void Simulator::accept_control() {
    const int fd = accept_on(control_listen_);
    if (fd < 0) return;
    controls_.push_back({fd, ""});
}

// False tells the loop to close this client: it has gone, could not be answered or sent too long a
// line.
bool Simulator::read_control(ControlClient& c) {
    char buf[4096];
    const int n = recv_on(c.fd, buf, sizeof buf);
    if (n <= 0) return n < 0 && interrupted(last_socket_error());
    c.in.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    // One read may bring several commands or part of one; an unfinished line stays in the buffer
    // for the next read.
    while ((eol = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, eol);
        c.in.erase(0, eol + 1);
        // Commands may end in CR LF or in a bare LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string answer = control(line);
        if (!send_all_on(c.fd, answer.data(), answer.size())) return false;
        // Looked at after the answer is sent, so the client that asks the simulator to quit still
        // gets its reply.
        if (quit_) return true;
    }
    // What is left here has no line end. At 64 KiB the client is given up, so that a line that
    // never ends cannot fill the memory.
    return c.in.size() < 65536;
}

}  // namespace vsim
