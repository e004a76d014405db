// What the tests of the nozzle command exports (modes, price, preset) and of
// the price-per-litre exports share: a library on scripted links and the
// fake clock with the trace marker present, caller-side texts, and the ways
// an exchange can end, each set up the way it happens on a real link.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"
#include "library_fixture.h"
#include "protocol/frame.h"
#include "veltranova.h"

namespace vn::testing {

// Hands out the fake factory's links. A serial port it gave out can be told
// to close itself right after the next command has been written: the
// exchange then finds no link to collect the reply from, as when the
// controller's link goes down between the send and the reply.
class HangUpFactory final : public LinkFactory {
public:
    explicit HangUpFactory(FakeFactory& inner) : inner_(inner) {}

    bool hang_up_after_write = false;

    std::unique_ptr<SerialDevice> open_serial(const std::string& name) override {
        std::unique_ptr<SerialDevice> device = inner_.open_serial(name);
        if (!device) return nullptr;
        return std::make_unique<HangingSerial>(std::move(device), *this);
    }
    std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        return inner_.connect_tcp(host, port);
    }

private:
    class HangingSerial final : public SerialDevice {
    public:
        HangingSerial(std::unique_ptr<SerialDevice> inner, HangUpFactory& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        bool configure() override { return inner_->configure(); }
        LineControl set_control_lines() override { return inner_->set_control_lines(); }
        long read(char* b, std::size_t m, std::uint32_t w) override { return inner_->read(b, m, w); }
        long write(std::string_view d) override {
            const long n = inner_->write(d);
            if (owner_.hang_up_after_write) {
                owner_.hang_up_after_write = false;
                Library::get()->serial().close();  // destroys this device: nothing of it is used after
            }
            return n;
        }

    private:
        std::unique_ptr<SerialDevice> inner_;
        HangUpFactory& owner_;
    };

    FakeFactory& inner_;
};

// How an exchange ends.
enum class Ending {
    reply,        // the controller answers on the serial port
    tcp_reply,    // the controller answers on TCP
    silence,      // serial: no reply (the empty text)
    tcp_silence,  // TCP: no reply ("SEM RESPOSTA")
    no_link,      // nothing open ("FALHA ENVIO")
    hang_up,      // the port closes after the send ("DESCONECTADO")
};

inline const char* ending_name(Ending e) {
    switch (e) {
    case Ending::reply:
        return "serial reply";
    case Ending::tcp_reply:
        return "TCP reply";
    case Ending::silence:
        return "serial silence";
    case Ending::tcp_silence:
        return "SEM RESPOSTA";
    case Ending::no_link:
        return "FALHA ENVIO";
    case Ending::hang_up:
        return "DESCONECTADO";
    }
    return "?";
}

class CommandTest : public LibraryTest {
public:  // the case tables' lambdas call the helpers
    // The factory's links, able to hang up after a write: the library is
    // loaded through them.
    HangUpFactory links{factory};

    void SetUp() override {
        load_library(links, clock, files);
        files.files["marker"] = "";
        live_texts_ = libstr::live_count();
    }
    void TearDown() override {
        LibraryTest::TearDown();
        EXPECT_EQ(libstr::live_count(), live_texts_) << "library texts left alive";
    }

    void close_links() {
        FechaSerial();
        FechaSocket();
    }

    // Closes every link, then sets up `ending` for the next exchange, with
    // `reply` as the controller's answer where there is one (20 ms after the
    // command). Clears what the wires and the trace recorded.
    void arrange(Ending ending, const std::string& reply = "") {
        close_links();
        com->written.clear();
        com->written_at.clear();
        peer->written.clear();
        peer->written_at.clear();
        com->replies.clear();
        peer->replies.clear();
        com->arrivals.clear();
        peer->arrivals.clear();
        files.files.erase(trace_name());
        switch (ending) {
        case Ending::reply:
            open_serial();
            com->reply_next(20, reply);
            break;
        case Ending::tcp_reply:
            open_tcp();
            peer->reply_next(20, reply);
            break;
        case Ending::silence:
            open_serial();
            break;
        case Ending::tcp_silence:
            open_tcp();
            break;
        case Ending::no_link:
            break;
        case Ending::hang_up:
            open_serial();
            links.hang_up_after_write = true;
            break;
        }
    }

    // head completed by its checksum and ")".
    static std::string framed(const std::string& head) { return protocol::append_checksum(head); }

    // What an exchange of frame leaves on the wires: nothing with no link.
    static std::vector<std::string> on_wire(Ending e, const std::string& frame) {
        if (e == Ending::no_link) return {};
        return {frame};
    }

    // Each case's call (c.call(*this), c.what) returns 0 and sends nothing,
    // with `reply` waiting.
    template <class Cases>
    void expect_nothing_sent(const Cases& cases, const std::string& reply) {
        for (const auto& c : cases) {
            arrange(Ending::reply, reply);
            EXPECT_EQ(c.call(*this), 0) << c.what;
            EXPECT_TRUE(sent().empty()) << c.what;
        }
    }

    // Each case's call sends c.frame, waits timeout_ms for the reply on serial
    // silence and traces the exchange under c.name; with the `other` ending
    // the trace shows `word` (and TCP silence waits as long).
    template <class Cases>
    void expect_timed_and_traced(const Cases& cases, std::uint32_t timeout_ms, Ending other, const std::string& word) {
        for (const auto& c : cases) {
            arrange(Ending::silence);
            c.call(*this);
            EXPECT_EQ(waited_after_send(), timeout_ms) << c.name;
            EXPECT_EQ(trace(), traced(c.frame, "", c.name));
            arrange(other);
            c.call(*this);
            if (other == Ending::tcp_silence) {
                EXPECT_EQ(waited_after_send(), timeout_ms) << c.name;
            }
            EXPECT_EQ(trace(), traced(c.frame, word, c.name));
        }
    }

    // Every frame written on either link since the last arrange().
    std::vector<std::string> sent() const {
        std::vector<std::string> all = com->written;
        all.insert(all.end(), peer->written.begin(), peer->written.end());
        return all;
    }

    // How long the reception waited after the (one) command went out.
    std::uint32_t waited_after_send() const {
        const auto& at = com->written_at.empty() ? peer->written_at : com->written_at;
        return at.empty() ? 0 : clock.now - at.back();
    }

    // A caller's constant text (never released by the library), alive for
    // the whole test.
    LibString text(const std::string& s) {
        texts_.emplace_back();
        return VeltranovaConstText(&texts_.back(), s.data(), static_cast<int>(s.size()));
    }
    // A counted string of capacity 255.
    const unsigned char* counted(const std::string& s) {
        counted_.emplace_back(256, 0);
        std::vector<unsigned char>& c = counted_.back();
        c[0] = static_cast<unsigned char>(s.size());
        std::memcpy(c.data() + 1, s.data(), s.size());
        return c.data();
    }
    static std::string counted_text(const unsigned char* b) {
        return std::string(reinterpret_cast<const char*>(b + 1), b[0]);
    }

    static std::string trace_name() { return "trace1912-08.log"; }
    std::string trace() { return files.files[trace_name()]; }
    // The trace lines of one exchange of frame under name, with reply.
    static std::string traced(const std::string& frame, const std::string& reply, const std::string& name) {
        return "08:15:02:347 - TX: " + frame + " - " + name + "\r\n" + "08:15:02:347 - RX: " + reply + " - " + name +
               "\r\n";
    }

private:
    std::deque<VeltranovaConstTextBuf> texts_;
    std::deque<std::vector<unsigned char>> counted_;
    std::size_t live_texts_ = 0;
};

// Rows of the tables the fixture runs: an export called on the fixture with
// what to call it (expect_nothing_sent), and an export with the trace name
// and frame of its exchange (expect_timed_and_traced).
struct NamedCall {
    const char* what;
    int (*call)(CommandTest&);
};
struct TracedCall {
    const char* name;
    std::string frame;
    void (*call)(CommandTest&);
};

// The outcomes every command family is checked against: the acknowledgement
// (of the given letter and nozzle 01), the four refusal reasons, an unknown
// reason, an echo of another nozzle, a reply of the wrong length, and every
// way of getting no reply. code: the acknowledgement code the reply gives.
struct EchoCase {
    Ending ending;
    std::string reply;
    unsigned char code;
    bool exact_ack;  // the reply is exactly the acknowledgement
};

inline std::vector<EchoCase> echo_cases(char letter) {
    const std::string l(1, letter);
    return {
        {Ending::reply, "(" + l + "01)", 1, true},
        {Ending::tcp_reply, "(" + l + "01)", 1, true},
        {Ending::reply, "(" + l + "?b)", 2, false},
        {Ending::reply, "(" + l + "?m)", 3, false},
        {Ending::tcp_reply, "(" + l + "?t)", 4, false},
        {Ending::reply, "(" + l + "?r)", 5, false},
        {Ending::reply, "(" + l + "?x)", 0, false},  // a refusal all the same
        {Ending::reply, "(" + l + "?B)", 0, false},  // reasons are case-sensitive
        {Ending::reply, "(" + l + "02)", 0, false},  // another nozzle's echo
        {Ending::reply, "(X01)", 1, false},          // the letter is not examined by the echo check
        {Ending::tcp_reply, "(" + l + "01)(", 0, false},
        {Ending::reply, "(" + l + "1)", 0, false},
        {Ending::silence, "", 0, false},
        {Ending::tcp_silence, "", 0, false},
        {Ending::no_link, "", 0, false},
        {Ending::hang_up, "", 0, false},
    };
}

inline std::string describe(const EchoCase& c) { return std::string(ending_name(c.ending)) + " " + c.reply; }

}  // namespace vn::testing
