// A client side for the simulator, shared by the tests that start it as a
// child process: timed streams over TCP and the pty, the process itself,
// and the control channel.
#pragma once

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

namespace simtest {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 9.9 ms counts as 9. Clock is steady, so setting the wall clock
// cannot stretch or shorten a wait.
inline long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A connected stream (socket or pty) with timed reads.
class Stream {
public:
    // Takes ownership of `fd`, which the destructor closes.
    explicit Stream(int fd) : fd_(fd) {}
    ~Stream() {
        if (fd_ >= 0) close(fd_);
    }
    // Not copyable, since two objects with one descriptor would both close it.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Returns void because ASSERT_EQ leaves the function with a plain return. A short write fails
    // the test.
    void write(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

    // Reads until `n` bytes have come, the peer closes or `ms` pass.
    // Records when the first and the last byte came, and in how many reads.
    std::string read(std::size_t n, int ms) {
        std::string got;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        eof = false;
        reads = 0;
        while (got.size() < n) {
            // The budget covers the whole call, not each chunk, so every poll gets only what is
            // left of it.
            const long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[512];
            // Takes no more than is still wanted, so later bytes stay in the kernel for the next
            // call. With "(0)(0)" waiting, read(3) returns the first "(0)" and another read(3) the
            // second.
            ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            // End of stream and a read error both count as the peer being gone; a timeout leaves
            // `eof` false.
            if (r <= 0) {
                eof = true;
                break;
            }
            if (got.empty()) first = Clock::now();
            ++reads;
            got.append(buf, static_cast<std::size_t>(r));
            last = Clock::now();
        }
        return got;
    }

    // Everything that comes within `ms`.
    std::string drain(int ms) { return read(1 << 16, ms); }

    // Set only when bytes arrive. A read that gets nothing leaves the times of an earlier one in
    // place, unlike `reads` and `eof`, which start afresh.
    Clock::time_point first, last;
    int reads = 0;
    bool eof = false;

private:
    int fd_;
};

inline std::unique_ptr<Stream> connect_tcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No Stream owns the descriptor yet, so the failure path closes it by hand. Callers test for
    // null.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<Stream>(fd);
}

inline std::unique_ptr<Stream> open_pty(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    return fd < 0 ? nullptr : std::make_unique<Stream>(fd);
}

// The simulator as a child process.
class SimProcess {
public:
    // `stderr_path`: where the simulator's stderr goes ("" = the test's own).
    explicit SimProcess(std::vector<std::string> args, const std::string& stderr_path = "") {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (!stderr_path.empty()) {
                const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (err >= 0) dup2(err, 2);
            }
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(VELTRANOVA_SIM_PATH)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, which would otherwise run or be flushed twice.
            _exit(127);
        }
        // While the parent held this write end, a child that died early would give no end of file,
        // only a timeout.
        close(out[1]);
        Stream s(out[0]);
        std::string text;
        while (text.find("ready\n") == std::string::npos) {
            // One byte at a time, so nothing after "ready\n" is consumed; the 5 seconds therefore
            // apply to each byte, not to the whole start-up.
            std::string more = s.read(1, 5000);
            if (more.empty()) break;
            text += more;
        }
        for (std::size_t pos = 0, eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1) {
            const std::string line = text.substr(pos, eol - pos);
            lines.push_back(line);
            if (line.rfind("tcp ", 0) == 0) tcp_port = std::stoi(line.substr(line.rfind(':') + 1));
            if (line.rfind("control ", 0) == 0) control_port = std::stoi(line.substr(line.rfind(':') + 1));
            if (line.rfind("pty ", 0) == 0) pty_path = line.substr(4);
        }
    }
    ~SimProcess() {
        // Once wait_exit has reaped the child, its pid may belong to another process, so it must
        // not be signalled.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool ready() const { return !lines.empty() && lines.back() == "ready"; }

    // Exit status once it ends, -1 when it does not within `ms`.
    int wait_exit(int ms) {
        const Clock::time_point start = Clock::now();
        int status = 0;
        while (ms_since(start) < ms) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A death by signal is reported the way shells do it: SIGKILL (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

    // CPU time used so far, in clock ticks.
    long cpu_ticks() const {
        FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
        if (!f) return -1;
        char buf[1024] = {};
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        std::string stat(buf, n);
        // The search runs from the last ')' because the command name may itself contain spaces or
        // parentheses. Skipping two characters lands on field 3; eleven skipped fields then lead
        // to 14.
        long utime = 0, stime = 0;
        // Fields after the command name in parentheses; utime and stime are 14 and 15.
        std::sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                    &stime);
        return utime + stime;
    }

    std::vector<std::string> lines;
    int tcp_port = 0, control_port = 0;
    std::string pty_path;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The simulator binary run to its end with `args` and `input` on its stdin:
// its exit status (-1 when it hangs past `ms`, then killed), stdout, stderr.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

inline ProgramRun run_sim(std::vector<std::string> args, const std::string& input, int ms = 20000) {
    ProgramRun r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] above all: holding it, it would never see the end
        // of its own stdin.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> argv{const_cast<char*>(VELTRANOVA_SIM_PATH)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty()) {
        ssize_t w = ::write(in[1], input.data(), input.size());
        (void)w;
    }
    // Ends the child's stdin, which a program reading commands up to end of file waits for.
    close(in[1]);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    bool out_open = true, err_open = true;
    while ((out_open || err_open) && Clock::now() < end) {
        // poll ignores a negative descriptor, so a stream that has ended no longer wakes the loop
        // while the other is still open.
        pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        // Waits in slices of 100 ms so that the deadline is checked even when the child prints
        // nothing.
        if (poll(p, 2, 100) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            // A pipe whose writer has gone may report POLLHUP alone; the read then returns 0 and
            // marks it closed.
            if (!(p[k].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(k == 0 ? out[0] : err[0], buf, sizeof buf);
            if (n <= 0)
                (k == 0 ? out_open : err_open) = false;
            else
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Closed output does not mean the child has exited, so its status is polled up to the same
    // deadline. waitpid comes before the time check, so a child that has just finished still gets
    // its real status.
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return r;
        }
        if (Clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The second waitpid reaps the killed child. `status` stays -1, and output collected so far is
    // still returned.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return r;
}

// A control channel client.
class Control {
public:
    // A failed connection leaves `s_` null, so check ok() before calling cmd(), which dereferences
    // it.
    explicit Control(int port) : s_(connect_tcp(port)) {}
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
    // Received text not yet handed out as a complete line; it outlives a single cmd() call.
    std::string buf_;
};

}  // namespace simtest
