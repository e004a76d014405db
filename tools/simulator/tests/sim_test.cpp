// The simulator program end to end: started as a child process, driven
// over its real TCP port, its real pseudo-terminal and its control channel.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef VELTRANOVA_SIM_PATH
#error "VELTRANOVA_SIM_PATH must name the simulator binary"
#endif

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A connected stream (socket or pty) with timed reads.
class Stream {
public:
    explicit Stream(int fd) : fd_(fd) {}
    ~Stream() {
        if (fd_ >= 0) close(fd_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void write(const std::string& s) {
        ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }

    // Reads until `n` bytes have come, the peer closes or `ms` pass.
    // Records when the first and the last byte came.
    std::string read(std::size_t n, int ms) {
        std::string got;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        eof = false;
        while (got.size() < n) {
            const long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[512];
            ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) {
                eof = true;
                break;
            }
            if (got.empty()) first = Clock::now();
            got.append(buf, static_cast<std::size_t>(r));
            last = Clock::now();
        }
        return got;
    }

    // Everything that comes within `ms`.
    std::string drain(int ms) { return read(1 << 16, ms); }

    Clock::time_point first, last;
    bool eof = false;

private:
    int fd_;
};

std::unique_ptr<Stream> connectTcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<Stream>(fd);
}

std::unique_ptr<Stream> openPty(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    return fd < 0 ? nullptr : std::make_unique<Stream>(fd);
}

// The simulator as a child process.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(VELTRANOVA_SIM_PATH)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        Stream s(out[0]);
        std::string text;
        while (text.find("ready\n") == std::string::npos) {
            std::string more = s.read(1, 5000);
            if (more.empty()) break;
            text += more;
        }
        for (std::size_t pos = 0, eol; (eol = text.find('\n', pos)) != std::string::npos;
             pos = eol + 1) {
            const std::string line = text.substr(pos, eol - pos);
            lines.push_back(line);
            if (line.rfind("tcp ", 0) == 0) tcpPort = std::stoi(line.substr(line.rfind(':') + 1));
            if (line.rfind("control ", 0) == 0)
                controlPort = std::stoi(line.substr(line.rfind(':') + 1));
            if (line.rfind("pty ", 0) == 0) ptyPath = line.substr(4);
        }
    }
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool ready() const { return !lines.empty() && lines.back() == "ready"; }

    // Exit status once it ends, -1 when it does not within `ms`.
    int waitExit(int ms) {
        const Clock::time_point start = Clock::now();
        int status = 0;
        while (msSince(start) < ms) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

    // CPU time used so far, in clock ticks.
    long cpuTicks() const {
        FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
        if (!f) return -1;
        char buf[1024] = {};
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        std::string stat(buf, n);
        long utime = 0, stime = 0;
        // Fields after the command name in parentheses; utime and stime are 14 and 15.
        std::sscanf(stat.c_str() + stat.rfind(')') + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
        return utime + stime;
    }

    std::vector<std::string> lines;
    int tcpPort = 0, controlPort = 0;
    std::string ptyPath;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// A control channel client.
class Control {
public:
    explicit Control(int port) : s_(connectTcp(port)) {}
    bool ok() const { return s_ != nullptr; }

    // The answer block of one command, its last line "ok" or "err ...".
    std::vector<std::string> cmd(const std::string& line) {
        s_->write(line + "\n");
        std::vector<std::string> out;
        for (;;) {
            std::size_t eol;
            while ((eol = buf_.find('\n')) == std::string::npos) {
                std::string more = s_->read(1, 2000);
                if (more.empty()) return out;
                buf_ += more;
            }
            out.push_back(buf_.substr(0, eol));
            buf_.erase(0, eol + 1);
            if (out.back() == "ok" || out.back().rfind("err", 0) == 0) return out;
        }
    }

    // The lines of `frames` (without "ok"), once `count` frames are there.
    std::vector<std::string> frames(std::size_t count) {
        std::vector<std::string> f;
        for (int i = 0; i < 100; ++i) {
            f = cmd("frames");
            f.pop_back();
            if (f.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return f;
    }

private:
    std::unique_ptr<Stream> s_;
    std::string buf_;
};

const std::vector<std::string> kOk{"ok"};
const std::string kProbe = "(&T99N3A)";
const std::string kProbeReply = "(TN9900001771A4)";

class Sim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimProcess({"--tcp", "0", "--pty", "--control", "0"});
        ctl_ = new Control(sim_->controlPort);
    }
    static void TearDownTestSuite() {
        delete ctl_;
        delete sim_;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_->ready());
        ASSERT_TRUE(ctl_->ok());
        ASSERT_EQ(ctl_->cmd("reset"), kOk);
        tcp = connectTcp(sim_->tcpPort);
        pty = openPty(sim_->ptyPath);
        ASSERT_TRUE(tcp && pty);
    }

    Stream& link(const std::string& name) { return name == "tcp" ? *tcp : *pty; }
    std::vector<std::string> cmd(const std::string& line) { return ctl_->cmd(line); }

    static SimProcess* sim_;
    static Control* ctl_;
    std::unique_ptr<Stream> tcp, pty;
};

SimProcess* Sim::sim_ = nullptr;
Control* Sim::ctl_ = nullptr;

TEST_F(Sim, PrintsItsEndpointsThenReady) {
    ASSERT_EQ(sim_->lines.size(), 4u);
    EXPECT_EQ(sim_->lines[0], "tcp 127.0.0.1:" + std::to_string(sim_->tcpPort));
    EXPECT_EQ(sim_->lines[1].rfind("pty /dev/pts/", 0), 0u);
    EXPECT_EQ(sim_->lines[2], "control 127.0.0.1:" + std::to_string(sim_->controlPort));
}

TEST_F(Sim, ProbeIsAnsweredOnBothLinks) {
    for (const std::string name : {"tcp", "pty"}) {
        // The pty keeps working after a client closed it.
        if (name == "pty") {
            pty.reset();
            pty = openPty(sim_->ptyPath);
            ASSERT_TRUE(pty);
        }
        ASSERT_EQ(cmd("clear"), kOk);
        link(name).write(kProbe);
        EXPECT_EQ(link(name).read(kProbeReply.size(), 1000), kProbeReply) << name;
        EXPECT_EQ(link(name).drain(50), "") << name;
        EXPECT_EQ(ctl_->frames(1), std::vector<std::string>{"rx " + name + " " + kProbe});
    }
}

TEST_F(Sim, FramesAndBytesShowWhatWentOverTheLink) {
    pty->write(std::string("xx\x01(ab(&S)", 10));
    const std::string status = "(S" + std::string(48, 'L') + ")";
    EXPECT_EQ(pty->read(status.size(), 1000), status);  // no echo in front of it
    tcp->write(std::string("(\x01)(&A)", 7));
    EXPECT_EQ(tcp->read(3, 1000), "(0)");
    EXPECT_EQ(ctl_->frames(3),
              (std::vector<std::string>{"rx pty (&S)", "rx tcp (\\x01)", "rx tcp (&A)"}));
    EXPECT_EQ(cmd("bytes"), (std::vector<std::string>{"bytes tcp 7", "bytes pty 10", "ok"}));
    ASSERT_EQ(cmd("clear"), kOk);
    EXPECT_EQ(ctl_->frames(0), std::vector<std::string>{});
    EXPECT_EQ(cmd("bytes"), (std::vector<std::string>{"bytes tcp 0", "bytes pty 0", "ok"}));
}

TEST_F(Sim, ReplyQueueAnswersFramesInOrder) {
    for (const char* c : {"reply (1)", "reply \\x28\\x02)", "reply"}) ASSERT_EQ(cmd(c), kOk);
    const std::vector<std::string> expected{"(1)", "(\x02)", "", "(0)"};
    for (const std::string& e : expected) {
        tcp->write("(&A)");
        EXPECT_EQ(tcp->read(e.size(), 1000), e);
        EXPECT_EQ(tcp->drain(e.empty() ? 200 : 30), "");
    }
}

TEST_F(Sim, MisbehaviourShapesTheAnswer) {
    struct Row {
        std::vector<const char*> setup;
        const char* frame;
        std::string reply;
    } rows[] = {
        {{"double on"}, "(&A)", "(0)(0)"},
        {{"garbage xx\\x01"}, "(&A)", "xx\x01(0)"},
        {{"garbage ~", "double on"}, "(&A)", "~(0)(0)"},
        {{"silent on"}, "(&A)", ""},
        {{"reply (9)", "silent on"}, "(&A)", ""},
        {{"state 2 B"}, "(&S)", "(SLB" + std::string(46, 'L') + ")"},
        {{"reset"}, "(&Z)", ""},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reset"), kOk);
        for (const char* c : row.setup) ASSERT_EQ(cmd(c), kOk) << c;
        tcp->write(row.frame);
        EXPECT_EQ(tcp->read(row.reply.size(), 1000), row.reply) << row.setup[0];
        EXPECT_EQ(tcp->drain(row.reply.empty() ? 200 : 30), "") << row.setup[0];
    }
}

TEST_F(Sim, DelaySplitAndByteGapTiming) {
    struct Row {
        const char* setup;
        int checkMs;           // after this long...
        std::size_t bytesThen; // ...this many bytes of "(0)" are there
        long doneMin, doneMax; // the whole answer is there within these bounds
    } rows[] = {
        {"delay 200", 100, 0, 190, 400},
        {"split 2 150", 80, 2, 140, 400},
        {"bytegap 40", 20, 1, 75, 300},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reset"), kOk);
        ASSERT_EQ(cmd(row.setup), kOk);
        const Clock::time_point start = Clock::now();
        tcp->write("(&A)");
        std::string got = tcp->read(3, row.checkMs);
        EXPECT_EQ(got.size(), row.bytesThen) << row.setup;
        got += tcp->read(3 - got.size(), 1000);
        const long done = std::chrono::duration_cast<std::chrono::milliseconds>(tcp->last - start).count();
        EXPECT_EQ(got, "(0)") << row.setup;
        EXPECT_GE(done, row.doneMin) << row.setup;
        EXPECT_LE(done, row.doneMax) << row.setup;
    }
}

TEST_F(Sim, PtyIsPacedAtTheWireRateAndTcpIsNot) {
    const std::string reply = "(" + std::string(48, '7') + ")";  // 50 bytes, 52 ms at 9600
    struct Row {
        const char* link;
        long minMs, maxMs;
    } rows[] = {{"pty", 50, 150}, {"tcp", 0, 25}};
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reply " + reply), kOk);
        const Clock::time_point start = Clock::now();
        link(row.link).write("(&A)");
        EXPECT_EQ(link(row.link).read(reply.size(), 1000), reply) << row.link;
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            link(row.link).last - start).count();
        EXPECT_GE(ms, row.minMs) << row.link;
        EXPECT_LE(ms, row.maxMs) << row.link;
    }
}

TEST_F(Sim, DropClosesTheTcpClient) {
    ASSERT_EQ(cmd("drop"), kOk);
    tcp->write("(&A)");
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(ctl_->frames(1), std::vector<std::string>{"rx tcp (&A)"});

    tcp = connectTcp(sim_->tcpPort);  // a new client after the drop
    ASSERT_TRUE(tcp);
    tcp->write(kProbe);
    EXPECT_EQ(tcp->read(kProbeReply.size(), 1000), kProbeReply);
    ASSERT_EQ(cmd("drop now"), kOk);
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(cmd("drop now"), std::vector<std::string>{"err no tcp client"});
}

TEST_F(Sim, SendWritesUnsolicited) {
    ASSERT_EQ(cmd("send --to tcp (X)"), kOk);
    EXPECT_EQ(tcp->read(3, 1000), "(X)");
    ASSERT_EQ(cmd("send --to pty (Y)\\r"), kOk);
    EXPECT_EQ(pty->read(4, 1000), "(Y)\r");
    pty->write("(&A)");
    EXPECT_EQ(pty->read(3, 1000), "(0)");
    ASSERT_EQ(cmd("send (Z)"), kOk);  // to the link that last received a frame
    EXPECT_EQ(pty->read(3, 1000), "(Z)");
    EXPECT_EQ(tcp->drain(30), "");
}

TEST_F(Sim, BadControlCommandsAreRefused) {
    for (const char* c : {"bogus", "delay x", "split 1", "silent maybe", "reply \\q",
                          "state 49 B", "frames now", "send --to com1 (X)", "send"}) {
        const std::vector<std::string> answer = cmd(c);
        ASSERT_EQ(answer.size(), 1u) << c;
        EXPECT_EQ(answer[0].rfind("err ", 0), 0u) << c;
    }
    const std::vector<std::string> status = cmd("status");
    EXPECT_EQ(status.back(), "ok");
    EXPECT_NE(std::find(status.begin(), status.end(), "delay 0"), status.end());
}

TEST(SimLifecycle, StopsCleanlyAndRemovesThePtyLink) {
    const std::string linkPath =
        ::testing::TempDir() + "veltranova-sim-test-" + std::to_string(getpid());
    for (const char* how : {"quit", "SIGTERM"}) {
        unlink(linkPath.c_str());
        ASSERT_EQ(symlink("/nonexistent", linkPath.c_str()), 0);  // a stale link is replaced
        SimProcess sim({"--pty-link", linkPath, "--control", "0", "--baud", "0"});
        ASSERT_TRUE(sim.ready()) << how;
        char target[256] = {};
        ASSERT_GT(readlink(linkPath.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(target, sim.ptyPath);

        auto port = openPty(linkPath);
        ASSERT_TRUE(port);
        port->write(kProbe);
        EXPECT_EQ(port->read(kProbeReply.size(), 1000), kProbeReply);
        port.reset();
        // With no client on the pty the simulator idles instead of spinning.
        const long before = sim.cpuTicks();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(sim.cpuTicks() - before, sysconf(_SC_CLK_TCK) / 20) << how;

        Control ctl(sim.controlPort);
        if (std::string(how) == "quit") EXPECT_EQ(ctl.cmd("quit"), kOk);
        else kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.waitExit(3000), 0) << how;
        struct stat st{};
        EXPECT_NE(lstat(linkPath.c_str(), &st), 0) << how;
    }
    unlink(linkPath.c_str());
}

}  // namespace
