// Test doubles for the engine's seams: a fake clock that only moves when
// the code under test waits, scripted byte channels whose input arrives at
// set moments of that clock, and a link factory that hands them out.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/device.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace vn::testing {

class FakeClock final : public Clock {
public:
    std::uint32_t now = 1000;
    std::vector<std::uint32_t> sleeps;
    LocalTime wall{2026, 12, 19, 8, 15, 2, 347};

    std::uint32_t tick_ms() override { return now; }
    void sleep_ms(std::uint32_t ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    LocalTime local_time() override { return wall; }
};

// One side of a scripted link: what the controller sends (bytes due at a
// moment of the fake clock) and what the library wrote.
struct Wire {
    explicit Wire(FakeClock& c) : clock(c) {}

    FakeClock& clock;
    struct Arrival {
        std::uint32_t at;
        std::string bytes;
    };
    std::deque<Arrival> arrivals;
    std::vector<std::string> written;
    std::vector<std::uint32_t> written_at;
    std::vector<std::uint32_t> waits;  // every wait the reader asked for
    // Replies queued for the next writes: each write takes the front one and
    // schedules it `delay` ms after the write.
    std::deque<std::pair<std::uint32_t, std::string>> replies;
    long write_result = -2;          // -2: accept everything; otherwise returned as is
    bool read_error = false;         // reads fail (device gone, peer reset)
    std::uint32_t eof_at = 0;        // when non-zero: reads fail from this moment on
    std::uint32_t overshoot_ms = 0;  // a wait that times out wakes this much late

    void arrive(std::uint32_t after_ms, const std::string& bytes) {
        Arrival a{clock.now + after_ms, bytes};
        auto it = std::upper_bound(arrivals.begin(), arrivals.end(), a.at,
                                   [](std::uint32_t t, const Arrival& x) { return t < x.at; });
        arrivals.insert(it, a);
    }
    void reply_next(std::uint32_t delay_ms, const std::string& bytes) { replies.emplace_back(delay_ms, bytes); }

    // Called with every write, before it is taken: lets a test look at the
    // caller's storage at the moment a command goes out.
    std::function<void(const std::string&)> on_write;

    long write(std::string_view data) {
        written.emplace_back(data);
        if (on_write) on_write(written.back());
        written_at.push_back(clock.now);
        if (!replies.empty()) {
            auto [delay, bytes] = replies.front();
            replies.pop_front();
            if (!bytes.empty()) arrive(delay, bytes);
        }
        return write_result == -2 ? static_cast<long>(data.size()) : write_result;
    }

    long read(char* buf, std::size_t max, std::uint32_t wait_ms) {
        waits.push_back(wait_ms);
        if (read_error || (eof_at && clock.now >= eof_at)) return -1;
        if (arrivals.empty() || arrivals.front().at > clock.now) {
            const std::uint32_t until = clock.now + wait_ms;
            std::uint32_t next = arrivals.empty() ? until + 1 : arrivals.front().at;
            if (eof_at && eof_at <= until && eof_at < next) {
                clock.now = eof_at;
                return -1;
            }
            if (next > until) {
                clock.now = until + (wait_ms ? overshoot_ms : 0);
                return 0;
            }
            clock.now = next;
        }
        std::size_t n = 0;
        while (!arrivals.empty() && arrivals.front().at <= clock.now && n < max) {
            std::string& b = arrivals.front().bytes;
            const std::size_t take = std::min(max - n, b.size());
            std::copy(b.begin(), b.begin() + static_cast<long>(take), buf + n);
            n += take;
            b.erase(0, take);
            if (b.empty()) arrivals.pop_front();
        }
        return static_cast<long>(n);
    }

    std::string pending() const {
        std::string s;
        for (auto& a : arrivals) s += a.bytes;
        return s;
    }
};

class ScriptedSerial final : public SerialDevice {
public:
    ScriptedSerial(std::shared_ptr<Wire> w, LineControl lines, std::function<void()> on_close)
        : wire_(std::move(w)), lines_(lines), on_close_(std::move(on_close)) {}
    ~ScriptedSerial() override {
        if (on_close_) on_close_();
    }
    bool configure() override {
        ++configured;
        return true;
    }
    LineControl set_control_lines() override { return lines_; }
    long write(std::string_view d) override { return wire_->write(d); }
    long read(char* b, std::size_t m, std::uint32_t w) override { return wire_->read(b, m, w); }
    int configured = 0;

private:
    std::shared_ptr<Wire> wire_;
    LineControl lines_;
    std::function<void()> on_close_;
};

class ScriptedTcp final : public TcpConnection {
public:
    explicit ScriptedTcp(std::shared_ptr<Wire> w) : wire_(std::move(w)) {}
    long write(std::string_view d) override { return wire_->write(d); }
    long read(char* b, std::size_t m, std::uint32_t w) override { return wire_->read(b, m, w); }

private:
    std::shared_ptr<Wire> wire_;
};

// Hands out scripted ports ("COMn" that exist) and TCP peers ("host:port"
// that listen), and records what was opened and closed.
class FakeFactory final : public LinkFactory {
public:
    explicit FakeFactory(FakeClock& c) : clock(c) {}

    FakeClock& clock;
    std::map<std::string, std::shared_ptr<Wire>> ports;  // "COM3" -> wire
    std::map<std::string, std::shared_ptr<Wire>> peers;  // "host:1771" -> wire
    LineControl lines = LineControl::ok;
    std::set<std::string> open_ports;
    std::vector<std::string> events;  // "open COM1", "close COM1", "connect h:1771"

    std::shared_ptr<Wire> add_port(const std::string& name) { return ports[name] = std::make_shared<Wire>(clock); }
    std::shared_ptr<Wire> add_peer(const std::string& host_port) {
        return peers[host_port] = std::make_shared<Wire>(clock);
    }

    std::unique_ptr<SerialDevice> open_serial(const std::string& name) override {
        events.push_back("open " + name);
        auto it = ports.find(name);
        if (it == ports.end() || open_ports.count(name)) return nullptr;
        open_ports.insert(name);
        return std::make_unique<ScriptedSerial>(it->second, lines, [this, name] {
            open_ports.erase(name);
            events.push_back("close " + name);
        });
    }
    std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        const std::string key = host + ":" + std::to_string(port);
        events.push_back("connect " + key);
        auto it = peers.find(key);
        if (it == peers.end()) return nullptr;
        return std::make_unique<ScriptedTcp>(it->second);
    }
};

class FakeFiles final : public FileSystem {
public:
    std::map<std::string, std::string> files;
    std::set<std::string> unwritable;  // paths that cannot be created

    bool exists(const std::string& p) override { return files.count(p) != 0; }
    bool create_empty(const std::string& p) override {
        if (unwritable.count(p)) return false;
        files[p].clear();
        return true;
    }
    bool append(const std::string& p, const std::string& d) override {
        auto it = files.find(p);
        if (it == files.end()) return false;
        it->second += d;
        return true;
    }
};

}  // namespace vn::testing
