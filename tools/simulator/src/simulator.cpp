#include "simulator.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace vsim {

namespace {

int g_stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_stopRequested = 0;

std::string sysErr(const std::string& what) { return what + ": " + std::strerror(errno); }

bool parseInt(const std::string& s, long min, long max, long& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::strtol(s.c_str(), nullptr, 10);
    return out >= min && out <= max;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int listenOn(const std::string& host, int port, int& bound, std::string& err) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        err = "not an IPv4 address: " + host;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = sysErr("socket");
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 4) < 0) {
        err = sysErr(host + ":" + std::to_string(port));
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

speed_t speedFor(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B9600;
    }
}

const char kControlHelp[] =
    "reply [TEXT]           queue TEXT as the answer to the next frame (no TEXT: answer nothing)\n"
    "send [--to tcp|pty|both] TEXT   write TEXT now, unsolicited\n"
    "silent on|off          answer nothing at all\n"
    "delay MS               wait MS before every answer\n"
    "split N GAP_MS         write N bytes of each answer, wait GAP_MS, write the rest\n"
    "bytegap MS             write answers byte by byte, MS between bytes\n"
    "garbage [TEXT]         put TEXT in front of every answer (no TEXT: off)\n"
    "double on|off          send every answer twice\n"
    "drop [now]             close the TCP client after its next frame (now: at once)\n"
    "state POS LETTER       set the state letter of nozzle position POS (1-48)\n"
    "frames                 list received frames: rx tcp|pty FRAME\n"
    "bytes                  received byte counts: bytes tcp|pty N\n"
    "clear                  forget received frames and counts\n"
    "reset                  misbehaviour off, replies dropped, station and frames reset\n"
    "status                 current settings\n"
    "help                   this list\n"
    "quit                   stop the simulator\n";

}  // namespace

void Simulator::requestStop() {
    g_stopRequested = 1;
    if (g_stopPipe[1] >= 0) {
        char c = 1;
        ssize_t r = write(g_stopPipe[1], &c, 1);
        (void)r;
    }
}

Simulator::Simulator(Options opt) : opt_(std::move(opt)) {}

Simulator::~Simulator() { tearDown(); }

void Simulator::log(const std::string& what) const {
    if (!opt_.verbose) return;
    static std::mutex m;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    std::lock_guard<std::mutex> lk(m);
    std::fprintf(stderr, "%s %s\n", stamp, what.c_str());
    std::fflush(stderr);
}

bool Simulator::setUp(std::string& err) {
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        err = sysErr("pipe");
        return false;
    }
    if (opt_.tcpPort >= 0) {
        tcpListen_ = listenOn(opt_.host, opt_.tcpPort, tcpPortBound_, err);
        if (tcpListen_ < 0) return false;
        tcpWriter_ = std::make_unique<LinkWriter>(
            [this](std::uint64_t conn, const char* d, std::size_t n) { return tcpSink(conn, d, n); },
            0, [this](const std::string& s) { log("tx tcp " + escapeBytes(s)); });
    }
    if (opt_.pty) {
        ptyMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char path[256];
        if (ptyMaster_ < 0 || grantpt(ptyMaster_) < 0 || unlockpt(ptyMaster_) < 0 ||
            ptsname_r(ptyMaster_, path, sizeof path) != 0) {
            err = sysErr("pseudo-terminal");
            return false;
        }
        ptySlavePath_ = path;
        ptySlaveKeep_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (ptySlaveKeep_ < 0 || tcgetattr(ptySlaveKeep_, &tio) < 0) {
            err = sysErr(ptySlavePath_);
            return false;
        }
        cfmakeraw(&tio);
        cfsetispeed(&tio, speedFor(opt_.baud));
        cfsetospeed(&tio, speedFor(opt_.baud));
        tcsetattr(ptySlaveKeep_, TCSANOW, &tio);
        fcntl(ptyMaster_, F_SETFL, fcntl(ptyMaster_, F_GETFL) | O_NONBLOCK);
        if (!opt_.ptyLink.empty()) {
            struct stat st{};
            if (lstat(opt_.ptyLink.c_str(), &st) == 0) {
                if (!S_ISLNK(st.st_mode)) {
                    err = opt_.ptyLink + " exists and is not a symbolic link";
                    return false;
                }
                unlink(opt_.ptyLink.c_str());
            }
            if (symlink(ptySlavePath_.c_str(), opt_.ptyLink.c_str()) < 0) {
                err = sysErr("symlink " + opt_.ptyLink);
                return false;
            }
            linkCreated_ = true;
        }
        ptyWriter_ = std::make_unique<LinkWriter>(
            [this](std::uint64_t, const char* d, std::size_t n) { return ptySink(d, n); },
            opt_.baud, [this](const std::string& s) { log("tx pty " + escapeBytes(s)); });
    }
    if (opt_.controlPort >= 0) {
        controlListen_ = listenOn(opt_.host, opt_.controlPort, controlPortBound_, err);
        if (controlListen_ < 0) return false;
    }
    return true;
}

void Simulator::tearDown() {
    if (tcpWriter_) tcpWriter_->stop();
    if (ptyWriter_) ptyWriter_->stop();
    if (tcpFd_ >= 0) close(tcpFd_);
    tcpFd_ = -1;
    for (int* fd : {&tcpListen_, &controlListen_, &ptyMaster_, &ptySlaveKeep_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    for (ControlClient& c : controls_) close(c.fd);
    controls_.clear();
    if (linkCreated_) {
        // Remove the link only while it still points at our slave.
        char target[256];
        ssize_t n = readlink(opt_.ptyLink.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, n) == ptySlavePath_) unlink(opt_.ptyLink.c_str());
        linkCreated_ = false;
    }
}

int Simulator::run() {
    std::string err;
    if (!setUp(err)) {
        std::fprintf(stderr, "veltranova-sim: %s\n", err.c_str());
        tearDown();
        return 1;
    }
    if (tcpListen_ >= 0) std::printf("tcp %s:%d\n", opt_.host.c_str(), tcpPortBound_);
    if (ptyMaster_ >= 0) std::printf("pty %s\n", ptySlavePath_.c_str());
    if (controlListen_ >= 0) std::printf("control %s:%d\n", opt_.host.c_str(), controlPortBound_);
    std::printf("ready\n");
    std::fflush(stdout);

    loop();
    tearDown();
    return 0;
}

void Simulator::loop() {
    while (!quit_ && !g_stopRequested) {
        std::vector<pollfd> fds;
        auto add = [&](int fd) { fds.push_back({fd, POLLIN, 0}); };
        add(g_stopPipe[0]);
        const std::size_t base = 5;
        add(tcpListen_);
        add(tcpFd_);
        add(ptyMaster_);
        add(controlListen_);
        for (const ControlClient& c : controls_) add(c.fd);

        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            log(sysErr("poll"));
            return;
        }
        const auto ready = [&](std::size_t i) {
            return fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR));
        };
        if (ready(0)) return;  // signal
        if (ready(2)) readTcp();
        if (ready(3)) readPty();
        if (ready(1)) acceptTcp();
        // Control clients may be closed while we go; walk a copy of the fds.
        for (std::size_t i = base; i < fds.size(); ++i) {
            if (!ready(i)) continue;
            for (std::size_t k = 0; k < controls_.size(); ++k) {
                if (controls_[k].fd != fds[i].fd) continue;
                if (!readControl(controls_[k])) {
                    close(controls_[k].fd);
                    controls_.erase(controls_.begin() + k);
                }
                break;
            }
            if (quit_) return;
        }
        if (ready(4)) acceptControl();
    }
}

// --- TCP ------------------------------------------------------------------

void Simulator::acceptTcp() {
    int fd = accept4(tcpListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (tcpFd_ >= 0) closeTcp("replaced by a new client");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    {
        std::lock_guard<std::mutex> lk(tcpMutex_);
        tcpFd_ = fd;
        ++tcpConn_;
    }
    tcpFrames_.reset();
    log("tcp client connected");
}

void Simulator::closeTcp(const char* why) {
    if (tcpFd_ < 0) return;
    tcpWriter_->cancelAll();
    {
        std::lock_guard<std::mutex> lk(tcpMutex_);
        close(tcpFd_);
        tcpFd_ = -1;
    }
    tcpFrames_.reset();
    log(std::string("tcp client closed: ") + why);
}

void Simulator::readTcp() {
    char buf[4096];
    ssize_t n = recv(tcpFd_, buf, sizeof buf, 0);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        closeTcp(n == 0 ? "client closed" : "receive error");
        return;
    }
    onBytes(Link::Tcp, buf, static_cast<std::size_t>(n), LinkWriter::Clock::now());
}

bool Simulator::tcpSink(std::uint64_t conn, const char* data, std::size_t n) {
    std::lock_guard<std::mutex> lk(tcpMutex_);
    if (tcpFd_ < 0 || conn != tcpConn_) return false;
    while (n > 0) {
        ssize_t w = send(tcpFd_, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// --- pseudo-terminal -------------------------------------------------------

void Simulator::readPty() {
    char buf[4096];
    ssize_t n = read(ptyMaster_, buf, sizeof buf);
    if (n > 0) onBytes(Link::Pty, buf, static_cast<std::size_t>(n), LinkWriter::Clock::now());
}

bool Simulator::ptySink(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(ptyMaster_, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // Nobody reads the other side and its buffer is full.
            pollfd p{ptyMaster_, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// --- frames and answers ----------------------------------------------------

void Simulator::onBytes(Link link, const char* data, std::size_t n,
                        LinkWriter::Clock::time_point when) {
    bytes_[static_cast<int>(link)] += n;
    FrameAssembler& fa = link == Link::Tcp ? tcpFrames_ : ptyFrames_;
    for (const std::string& frame : fa.feed(data, n)) {
        onFrame(link, frame, when);
        if (link == Link::Tcp && tcpFd_ < 0) break;  // dropped: ignore the rest
    }
}

void Simulator::onFrame(Link link, const std::string& frame,
                        LinkWriter::Clock::time_point when) {
    frames_.emplace_back(link, frame);
    anyFrame_ = true;
    lastRx_ = link;
    log(std::string("rx ") + name(link) + " " + escapeBytes(frame));

    if (link == Link::Tcp && b_.dropNext) {
        b_.dropNext = false;
        closeTcp("drop");
        return;
    }
    if (b_.silent) return;

    // A scripted reply stands in for the controller: the model does not see
    // the frame.
    std::optional<std::string> answer;
    if (!b_.replies.empty()) {
        answer = b_.replies.front();
        b_.replies.pop_front();
    } else {
        answer = model_.handle(frame);
    }
    if (!answer || answer->empty()) return;

    std::string text = b_.garbage + *answer;
    if (b_.doubled) text += *answer;

    LinkWriter::Job job;
    job.origin = when;
    const LinkWriter::Ms byteGap(b_.byteGapMs);
    const std::size_t split = b_.splitBytes;
    if (split > 0 && split < text.size()) {
        job.pieces.push_back({LinkWriter::Ms(b_.delayMs), text.substr(0, split), byteGap});
        job.pieces.push_back({LinkWriter::Ms(b_.splitGapMs), text.substr(split), byteGap});
    } else {
        job.pieces.push_back({LinkWriter::Ms(b_.delayMs), text, byteGap});
    }
    if (link == Link::Tcp) {
        job.conn = tcpConn_;
        tcpWriter_->submit(std::move(job));
    } else {
        ptyWriter_->submit(std::move(job));
    }
}

bool Simulator::sendText(Link link, const std::string& text) {
    LinkWriter::Job job;
    job.pieces.push_back({LinkWriter::Ms(0), text, LinkWriter::Ms(0)});
    if (link == Link::Tcp) {
        if (tcpFd_ < 0) return false;
        job.conn = tcpConn_;
        tcpWriter_->submit(std::move(job));
    } else {
        if (ptyMaster_ < 0) return false;
        ptyWriter_->submit(std::move(job));
    }
    return true;
}

// --- control channel -------------------------------------------------------

void Simulator::acceptControl() {
    int fd = accept4(controlListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    controls_.push_back({fd, ""});
}

bool Simulator::readControl(ControlClient& c) {
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
    c.in.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, eol);
        c.in.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string answer = control(line);
        const char* p = answer.data();
        std::size_t left = answer.size();
        while (left > 0) {
            ssize_t w = send(c.fd, p, left, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        if (quit_) return true;
    }
    return c.in.size() < 65536;
}

std::string Simulator::statusText() const {
    std::ostringstream o;
    if (tcpListen_ >= 0)
        o << "tcp " << opt_.host << ":" << tcpPortBound_ << (tcpFd_ >= 0 ? " connected" : " waiting")
          << "\n";
    else
        o << "tcp off\n";
    o << "pty " << (ptyMaster_ >= 0 ? ptySlavePath_ : std::string("off")) << "\n";
    o << "baud " << opt_.baud << "\n";
    o << "silent " << (b_.silent ? "on" : "off") << "\n";
    o << "delay " << b_.delayMs << "\n";
    o << "split " << b_.splitBytes << " " << b_.splitGapMs << "\n";
    o << "bytegap " << b_.byteGapMs << "\n";
    o << "garbage " << (b_.garbage.empty() ? "off" : escapeBytes(b_.garbage)) << "\n";
    o << "double " << (b_.doubled ? "on" : "off") << "\n";
    o << "drop " << (b_.dropNext ? "next" : "off") << "\n";
    o << "replies " << b_.replies.size() << "\n";
    o << "states " << model_.stateLetters() << "\n";
    o << "sales " << model_.salesWaiting() << "\n";
    o << "clock " << model_.clockText() << "\n";
    return o.str();
}

std::string Simulator::control(const std::string& line) {
    const std::size_t sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    const std::vector<std::string> w = words(arg);
    const std::string ok = "ok\n";
    auto err = [](const std::string& why) { return "err " + why + "\n"; };
    auto onOff = [&](bool& flag) {
        if (w.size() != 1 || (w[0] != "on" && w[0] != "off")) return err("expected on or off");
        flag = w[0] == "on";
        return ok;
    };
    long a = 0, b = 0;
    const long maxMs = 600000;

    if (cmd == "reply") {
        std::string text, why;
        if (!unescapeText(arg, text, why)) return err(why);
        b_.replies.push_back(text);
        return ok;
    }
    if (cmd == "send") {
        std::string rest = arg, to;
        if (rest.compare(0, 5, "--to ") == 0) {
            std::size_t e = rest.find(' ', 5);
            to = rest.substr(5, e == std::string::npos ? std::string::npos : e - 5);
            rest = e == std::string::npos ? "" : rest.substr(e + 1);
            if (to != "tcp" && to != "pty" && to != "both") return err("--to takes tcp, pty or both");
        }
        std::string text, why;
        if (!unescapeText(rest, text, why)) return err(why);
        if (text.empty()) return err("nothing to send");
        std::vector<Link> targets;
        if (to == "tcp" || to == "both") targets.push_back(Link::Tcp);
        if (to == "pty" || to == "both") targets.push_back(Link::Pty);
        if (to.empty()) {
            if (anyFrame_) targets.push_back(lastRx_);
            else targets.push_back(tcpFd_ >= 0 ? Link::Tcp : Link::Pty);
        }
        bool sent = false;
        std::string missing;
        for (Link l : targets) {
            if (sendText(l, text)) sent = true;
            else missing = l == Link::Tcp ? "no tcp client" : "no pty";
        }
        if (!sent || (to != "both" && !missing.empty())) return err(missing);
        return ok;
    }
    if (cmd == "silent") return onOff(b_.silent);
    if (cmd == "double") return onOff(b_.doubled);
    if (cmd == "delay") {
        if (w.size() != 1 || !parseInt(w[0], 0, maxMs, a)) return err("usage: delay MS");
        b_.delayMs = static_cast<int>(a);
        return ok;
    }
    if (cmd == "split") {
        if (w.size() != 2 || !parseInt(w[0], 0, 1 << 20, a) || !parseInt(w[1], 0, maxMs, b))
            return err("usage: split N GAP_MS");
        b_.splitBytes = static_cast<std::size_t>(a);
        b_.splitGapMs = static_cast<int>(b);
        return ok;
    }
    if (cmd == "bytegap") {
        if (w.size() != 1 || !parseInt(w[0], 0, maxMs, a)) return err("usage: bytegap MS");
        b_.byteGapMs = static_cast<int>(a);
        return ok;
    }
    if (cmd == "garbage") {
        std::string text, why;
        if (!unescapeText(arg, text, why)) return err(why);
        b_.garbage = text;
        return ok;
    }
    if (cmd == "drop") {
        if (w.empty()) {
            b_.dropNext = true;
            return ok;
        }
        if (w.size() == 1 && w[0] == "now") {
            if (tcpFd_ < 0) return err("no tcp client");
            closeTcp("drop now");
            return ok;
        }
        return err("usage: drop [now]");
    }
    if (cmd == "state") {
        if (w.size() != 2 || !parseInt(w[0], 1, StationModel::kPositions, a) || w[1].size() != 1 ||
            w[1][0] < 'A' || w[1][0] > 'Z')
            return err("usage: state POS LETTER (POS 1-48, LETTER A-Z)");
        model_.setState(static_cast<int>(a), w[1][0]);
        return ok;
    }
    static const char* const kBare[] = {"frames", "bytes", "clear", "reset", "status", "help", "quit"};
    bool bare = false;
    for (const char* k : kBare) bare = bare || cmd == k;
    if (!bare) return err("unknown command " + cmd + " (try help)");
    if (!w.empty()) return err(cmd + " takes no arguments");
    if (cmd == "frames") {
        std::string out;
        for (const auto& [link, frame] : frames_)
            out += std::string("rx ") + name(link) + " " + escapeBytes(frame) + "\n";
        return out + ok;
    }
    if (cmd == "bytes") {
        return "bytes tcp " + std::to_string(bytes_[0]) + "\nbytes pty " +
               std::to_string(bytes_[1]) + "\n" + ok;
    }
    if (cmd == "clear") {
        frames_.clear();
        bytes_[0] = bytes_[1] = 0;
        return ok;
    }
    if (cmd == "reset") {
        b_ = Behaviour{};
        model_.reset();
        frames_.clear();
        bytes_[0] = bytes_[1] = 0;
        anyFrame_ = false;
        if (tcpWriter_) tcpWriter_->cancelAll();
        if (ptyWriter_) ptyWriter_->cancelAll();
        return ok;
    }
    if (cmd == "status") return statusText() + ok;
    if (cmd == "help") return kControlHelp + ok;
    quit_ = true;  // the last of kBare: quit
    return ok;
}

}  // namespace vsim
