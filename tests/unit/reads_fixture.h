// What the status, display and totalizer read tests share: the caller's
// storage with guard bytes after it, the ways an exchange goes (a reply on
// either link, silence, no link, the link dropped between the command and
// its reply) and the fixture that stages them on scripted links and a fake
// clock, with the trace switched on by its marker.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"
#include "library_fixture.h"
#include "veltranova.h"

namespace readtest {

using namespace vn;
using namespace vn::testing;

using u8 = unsigned char;
constexpr u8 kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 16;

inline std::string counted(const u8* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }

// Replies of random characters for the families' random-reply tests: the
// characters replies are made of (and NUL and 0xFF), often under the frame's
// own head and closed by ")" so that the decoding paths are reached, at a
// length the read accepts or, one time in four, at any length.
struct RandomReplies {
    std::mt19937 rng{20240611};
    const std::string alphabet = std::string("0123456789ABCDEFLPSTUVX$l()(),- ") + '\0' + "\xff";

    std::string text(std::size_t n) {
        std::string s(n, ' ');
        for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
        return s;
    }
    std::string reply_of(std::size_t n, const std::string& head) {
        std::string r = text(n);
        if (rng() % 2) r.replace(0, std::min(n, head.size()), head.substr(0, n));
        if (rng() % 2 && n > 0) r.back() = ')';
        return r;
    }
    std::size_t length_of(std::initializer_list<std::size_t> accepted) {
        if (rng() % 4 == 0) return static_cast<std::size_t>(rng() % 260);
        return *(accepted.begin() + rng() % accepted.size());
    }
};

// A caller's storage of N bytes, guard bytes after it.
template <std::size_t N>
struct Storage {
    u8 bytes[N + kGuardBytes];
    Storage() { fill(); }
    void fill(u8 v = kGuard) { std::memset(bytes, v, sizeof bytes); }
    void clear() { std::memset(bytes, 0, N); }  // the storage itself, not its guards
    u8* data() { return bytes; }
    template <class T>
    T* as() {
        static_assert(sizeof(T) <= N, "room for the record");
        return reinterpret_cast<T*>(bytes);
    }
    bool guards_intact() const {
        for (std::size_t i = N; i < sizeof bytes; ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
};

// ---- the link going down between the command and its reply ----

class DroppingLinks;

class DroppingTcp final : public TcpConnection {
public:
    DroppingTcp(std::unique_ptr<TcpConnection> inner, DroppingLinks& links) : inner_(std::move(inner)), links_(links) {}
    long write(std::string_view d) override;
    long read(char* b, std::size_t m, std::uint32_t w) override { return inner_->read(b, m, w); }

private:
    std::unique_ptr<TcpConnection> inner_;
    DroppingLinks& links_;
};

// The fake factory's links; while drop_after_write is set, the next command
// written on TCP closes the client right after the write, so the exchange
// finds no link to collect the reply from ("DESCONECTADO").
class DroppingLinks final : public LinkFactory {
public:
    explicit DroppingLinks(FakeFactory& f) : fake(f) {}
    FakeFactory& fake;
    bool drop_after_write = false;

    std::unique_ptr<SerialDevice> open_serial(const std::string& name) override { return fake.open_serial(name); }
    std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        std::unique_ptr<TcpConnection> c = fake.connect_tcp(host, port);
        if (!c) return nullptr;
        return std::make_unique<DroppingTcp>(std::move(c), *this);
    }
};

inline long DroppingTcp::write(std::string_view d) {
    const long n = inner_->write(d);
    DroppingLinks& links = links_;
    if (links.drop_after_write) {
        links.drop_after_write = false;
        Library::get()->tcp().close();  // destroys this connection; nothing of it is used after
    }
    return n;
}

// How an exchange goes.
enum class Via {
    serial,         // the reply arrives on the serial port
    tcp,            // the reply arrives on TCP, unchanged
    serial_silent,  // the empty text
    tcp_silent,     // "SEM RESPOSTA"
    no_link,        // "FALHA ENVIO"
    disconnected,   // "DESCONECTADO"
};

inline const char* const kTrace = "trace1912-08.log";

class Reads : public LibraryTest {
protected:
    DroppingLinks links{factory};

    // Through the links that can drop TCP after a write.
    void SetUp() override { load_library(links, clock, files); }

    // The links for the next exchange: what is open and what will answer.
    void stage(Via via, const std::string& reply = {}) {
        FechaSocket();
        FechaSerial();
        for (Wire* w : {com.get(), peer.get()}) {
            w->replies.clear();
            w->arrivals.clear();
            w->written.clear();
        }
        links.drop_after_write = false;
        switch (via) {
        case Via::serial:
            ASSERT_EQ(InicializaSerial(1), 1);
            com->reply_next(20, reply);
            break;
        case Via::tcp:
            ASSERT_EQ(InicializaSocket("ctl"), 1);
            peer->reply_next(10, reply);
            break;
        case Via::serial_silent:
            ASSERT_EQ(InicializaSerial(1), 1);
            break;
        case Via::tcp_silent:
            ASSERT_EQ(InicializaSocket("ctl"), 1);
            break;
        case Via::no_link:
            break;
        case Via::disconnected:
            ASSERT_EQ(InicializaSocket("ctl"), 1);
            links.drop_after_write = true;
            break;
        }
    }
    // Everything written on either link.
    std::vector<std::string> written() const {
        std::vector<std::string> all = com->written;
        all.insert(all.end(), peer->written.begin(), peer->written.end());
        return all;
    }

    // An export, the frame it sends, its reception's time-out and its trace name.
    struct ExportCase {
        std::function<void()> call;
        std::string frame;
        std::uint32_t timeout_ms;
        std::string trace_name;
    };
    // Each export on a quiet serial port: its frame alone goes out, it waits
    // the two drains and its own time-out, and the trace names it.
    template <std::size_t N>
    void expect_each_sends_its_frame(const ExportCase (&cases)[N]) {
        files.files["marker"] = "";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.trace_name + " " + c.frame);
            stage(Via::serial_silent);
            files.files.erase(kTrace);
            const std::uint32_t t0 = clock.now;
            c.call();
            EXPECT_EQ(written(), std::vector<std::string>{c.frame});
            // Two drains of 100 ms on the quiet port, then the reception's own time-out.
            EXPECT_EQ(clock.now - t0, 2 * kDrainMs + c.timeout_ms);
            EXPECT_EQ(files.files[kTrace], "08:15:02:347 - TX: " + c.frame + " - " + c.trace_name +
                                               "\r\n08:15:02:347 - RX:  - " + c.trace_name + "\r\n");
        }
    }

    LibString text(const std::string& s) {
        texts_.emplace_back();
        return VeltranovaConstText(&texts_.back(), s.data(), static_cast<int>(s.size()));
    }

private:
    std::deque<VeltranovaConstTextBuf> texts_;
};

// A total as the tests show it: two decimals.
inline std::string value_text(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

}  // namespace readtest
