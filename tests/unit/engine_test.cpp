// The exchange engine on scripted links and a fake clock: frame assembly,
// time-outs, drains, link precedence, reply words and the trace log.
#include <gtest/gtest.h>

#include <functional>

#include "core/library.h"
#include "engine/engine.h"
#include "fakes.h"

using namespace vn;
using namespace vn::testing;

namespace {

class EngineTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com = factory.add_port("COM1");
    std::shared_ptr<Wire> peer = factory.add_peer("ctl:1771");
    Trace trace{files, clock, "marker", "trace"};
    SerialPort serial{factory};
    TcpClient tcp{factory};
    Engine engine{serial, tcp, clock, trace};

    void open_serial() { ASSERT_TRUE(serial.open(1)); }
    void open_tcp() { ASSERT_TRUE(tcp.open("ctl", 1771)); }
    // Both links closed, then the one asked for opened: the wire the
    // controller's answers come on.
    Wire& only_link(bool on_tcp) {
        serial.close();
        tcp.close();
        EXPECT_TRUE(on_tcp ? tcp.open("ctl", 1771) : serial.open(1));
        return on_tcp ? *peer : *com;
    }
    std::string trace_file() { return files.files["trace1912-08.log"]; }
};

// ---- serial reception ----

TEST_F(EngineTest, SerialFrameAssembly) {
    const struct {
        const char* arriving;
        const char* reply;
        const char* left_waiting;
    } cases[] = {
        {"xx(12)", "(12)", ""},    // leading noise dropped
        {"(ab(cd)", "(cd)", ""},   // a second "(" restarts the frame
        {"()", "", ""},            // shorter than three characters
        {"ab)", "", ""},           // no "("
        {"(abc", "", ""},          // never closed
        {"(1)(2)", "(1)", "(2)"},  // the second frame stays queued in the port
        {"(S00)zz", "(S00)", "zz"},
    };
    open_serial();
    for (const auto& c : cases) {
        com->arrive(30, c.arriving);
        EXPECT_EQ(engine.receive_frame(500).text(), c.reply) << c.arriving;
        // What the frame left behind is still the port's: read it back.
        std::string rest;
        for (int b; (b = serial.read_byte(0)) >= 0;) rest += static_cast<char>(b);
        EXPECT_EQ(rest + com->pending(), c.left_waiting) << c.arriving;
        com->arrivals.clear();
    }
}

TEST_F(EngineTest, SerialReceptionEndsAtTheClosingParenthesisNotAtTheTimeOut) {
    open_serial();
    com->arrive(40, "(A");
    com->arrive(45, "BC)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(2000).text(), "(ABC)");
    EXPECT_EQ(clock.now - t0, 45u);
    EXPECT_TRUE(clock.sleeps.empty());  // waited on the port, never slept blind
}

TEST_F(EngineTest, SerialSilenceWaitsTheTimeOutInBoundedSteps) {
    open_serial();
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(120).text(), "");
    EXPECT_EQ(clock.now - t0, 120u);
    ASSERT_FALSE(com->waits.empty());
    for (std::uint32_t w : com->waits) EXPECT_LE(w, 50u);
}

TEST_F(EngineTest, SerialTimeOutZeroReadsNothing) {
    open_serial();
    com->arrive(0, "(1)");
    EXPECT_EQ(engine.receive_frame(0).text(), "");
    EXPECT_TRUE(com->waits.empty());
    EXPECT_EQ(com->pending(), "(1)");
}

TEST_F(EngineTest, SerialDeviceErrorEndsTheReceptionAtOnce) {
    open_serial();
    com->read_error = true;
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(2000).text(), "");
    EXPECT_EQ(clock.now, t0);
}

// ---- TCP reception ----

TEST_F(EngineTest, TcpSilenceIsTenWaitsOfATenthThenSemResposta) {
    open_tcp();
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(1000).text(), "SEM RESPOSTA");
    EXPECT_EQ(clock.now - t0, 1000u);
    EXPECT_EQ(peer->waits, std::vector<std::uint32_t>(10, 100));
}

TEST_F(EngineTest, TcpTimeOutUnderTenMsNeverWaits) {
    open_tcp();
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(5).text(), "SEM RESPOSTA");
    EXPECT_EQ(clock.now, t0);
    EXPECT_EQ(peer->waits, std::vector<std::uint32_t>{0});  // ten polls of 0 ms are one look
    peer->arrive(0, "(x)");
    EXPECT_EQ(engine.receive_frame(1).text(), "(x)");  // what is already there is taken
}

TEST_F(EngineTest, TcpPollingKeepsToItsDeadlineWhenWaitsOvershoot) {
    open_tcp();
    // Every wait wakes 3 ms late: the reception still ends at its time-out,
    // not 30 ms after it.
    const std::uint32_t t0 = clock.now;
    peer->overshoot_ms = 3;
    EXPECT_EQ(engine.receive_frame(100).text(), "SEM RESPOSTA");
    EXPECT_LE(clock.now - t0, 103u);
    for (std::uint32_t w : peer->waits) EXPECT_LE(w, 10u);
}

TEST_F(EngineTest, TcpHandsOnEverythingWaitingWithoutAFrameTest) {
    open_tcp();
    peer->arrive(30, "xx(1)(2)yy");
    EXPECT_EQ(engine.receive_frame(1000).text(), "xx(1)(2)yy");
    peer->arrive(10, "no frame at all");
    EXPECT_EQ(engine.receive_frame(1000).text(), "no frame at all");
}

TEST_F(EngineTest, TcpReplyInTwoSegmentsIsCollectedUntilTheFrameCloses) {
    open_tcp();
    peer->arrive(15, "(T99N12");
    peer->arrive(35, "34567)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(500).text(), "(T99N1234567)");
    EXPECT_EQ(clock.now - t0, 35u);
}

TEST_F(EngineTest, TcpOpenFrameStopsAtTheReceptionsTimeOutOrWhenThePeerCloses) {
    open_tcp();
    peer->arrive(20, "(abc");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.receive_frame(300).text(), "(abc");
    EXPECT_EQ(clock.now - t0, 300u);  // the deadline counts from the reception's start

    peer->arrive(20, "(def");
    peer->eof_at = clock.now + 50;
    const std::uint32_t t1 = clock.now;
    EXPECT_EQ(engine.receive_frame(2000).text(), "(def");
    EXPECT_EQ(clock.now - t1, 50u);
    EXPECT_FALSE(tcp.connected());  // end of stream drops the connection
}

TEST_F(EngineTest, TcpPeerClosedGivesSemRespostaAndDisconnects) {
    open_tcp();
    peer->read_error = true;
    EXPECT_EQ(engine.receive_frame(1000).text(), "SEM RESPOSTA");
    EXPECT_FALSE(tcp.connected());
}

// ---- the exchange ----

TEST_F(EngineTest, ExchangeDrainsTwiceThenWritesThenCollects) {
    open_serial();
    com->arrive(10, "(stale)");
    com->reply_next(30, "(T99N0001)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.exchange("SerialNumber", "(&T99N3A)", 500).text(), "(T99N0001)");
    ASSERT_EQ(com->written, std::vector<std::string>{"(&T99N3A)"});
    // First drain took the stale frame at +10, the second listened 100 ms on
    // a quiet line: the command went out at +110, the reply came 30 ms later.
    EXPECT_EQ(com->written_at[0] - t0, 110u);
    EXPECT_EQ(clock.now - t0, 140u);
}

TEST_F(EngineTest, TcpIsPreferredWhenBothLinksAreOpen) {
    open_serial();
    open_tcp();
    peer->reply_next(20, "(ok)");
    EXPECT_EQ(engine.exchange("X", "(&S)", 1000).text(), "(ok)");
    EXPECT_EQ(peer->written, std::vector<std::string>{"(&S)"});
    EXPECT_TRUE(com->written.empty());
    tcp.close();
    // With the TCP link closed the serial port carries the exchange again.
    com->reply_next(20, "(ok2)");
    EXPECT_EQ(engine.exchange("X", "(&S)", 1000).text(), "(ok2)");
    EXPECT_EQ(com->written, std::vector<std::string>{"(&S)"});
}

TEST_F(EngineTest, ReplyWords) {
    // No link: the write is what fails.
    EXPECT_EQ(engine.exchange("X", "(&S)", 100).text(), "FALHA ENVIO");
    EXPECT_EQ(engine.exchange("X", "", 100).text(), "DESCONECTADO");
    // A short write is a failed send, and no reception is made.
    open_serial();
    com->write_result = 2;
    com->reply_next(10, "(late)");
    EXPECT_EQ(engine.exchange("X", "(&S)", 1000).text(), "FALHA ENVIO");
    EXPECT_EQ(com->pending(), "(late)");
    com->write_result = -1;
    EXPECT_EQ(engine.exchange("X", "(&S)", 1000).text(), "FALHA ENVIO");
}

TEST_F(EngineTest, EmptyCommandOnlyCollects) {
    open_tcp();
    peer->arrive(20, "(x)");
    EXPECT_EQ(engine.exchange("ReadSerial", "", 1000).text(), "(x)");
    EXPECT_TRUE(peer->written.empty());
}

TEST_F(EngineTest, ReplyKindsTellTheOutcomesApart) {
    // The kind decides, never the text: a controller that sends the bytes of
    // a reply word is still a received reply.
    EXPECT_EQ(engine.exchange("X", "(&S)", 100).kind, ReplyKind::send_failed);
    EXPECT_EQ(engine.exchange("X", "", 100).kind, ReplyKind::disconnected);
    open_serial();
    EXPECT_EQ(engine.exchange("X", "(&S)", 100).kind, ReplyKind::silent);
    com->reply_next(10, "(ok)");
    const Reply r = engine.exchange("X", "(&S)", 100);
    EXPECT_EQ(r.kind, ReplyKind::received);
    EXPECT_EQ(r.data, "(ok)");
    serial.close();
    open_tcp();
    EXPECT_EQ(engine.exchange("X", "(&S)", 100).kind, ReplyKind::no_answer);
    peer->reply_next(10, "SEM RESPOSTA");
    EXPECT_EQ(engine.exchange("X", "(&S)", 100).kind, ReplyKind::received);
    // The link going down between the write and the reception.
    peer->eof_at = clock.now + 1;
    peer->reply_next(0, "");
    EXPECT_EQ(engine.exchange("X", "(&S)", 100).kind, ReplyKind::send_failed);  // the drains found the peer gone
}

TEST_F(EngineTest, AFloodingTcpPeerIsBoundedInSizeAndTime) {
    open_tcp();
    // Far more than any reply, all of it waiting at once, and more coming.
    for (int i = 0; i < 64; ++i) peer->arrive(static_cast<std::uint32_t>(i), std::string(64 * 1024, 'x'));
    const std::uint32_t t0 = clock.now;
    const Reply r = engine.exchange("Comunica", "(&T99N3A)", 500);
    EXPECT_EQ(r.kind, ReplyKind::received);
    EXPECT_LE(r.data.size(), kMaxReception);
    EXPECT_LE(clock.now - t0, 2 * kDrainMs + 500);
    // An open frame that never closes keeps to the bound as well.
    peer->arrivals.clear();
    peer->arrive(0, "(" + std::string(1024 * 1024, '1'));
    EXPECT_LE(engine.receive_frame(500).data.size(), kMaxReception);
}

TEST_F(EngineTest, AFloodingSerialPeerIsBoundedInSizeAndTime) {
    open_serial();
    com->arrive(0, "(" + std::string(1024 * 1024, '1'));
    com->arrive(5, "(ok)");
    const std::uint32_t t0 = clock.now;
    // The endless frame is not the controller's; the next one is.
    EXPECT_EQ(engine.receive_frame(3000).text(), "(ok)");
    EXPECT_LE(clock.now - t0, 3000u);
    com->arrive(0, std::string(1024 * 1024, '1'));
    EXPECT_EQ(engine.receive_frame(200).kind, ReplyKind::silent);
}

// ---- quick drain ----

TEST_F(EngineTest, QuickDrainListensOnlyForTheGuardTimeWhenNothingIsOutstanding) {
    engine.set_quick_drain(true);
    open_tcp();
    peer->reply_next(10, "(T99N0001)");
    std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.exchange("X", "(&T99N3A)", 500).text(), "(T99N0001)");
    // The exchange's two drains listen for one guard time together.
    EXPECT_EQ(peer->written_at[0] - t0, kQuietTcpMs);
    EXPECT_EQ(engine.outstanding(), 0);
    tcp.close();
    open_serial();
    com->reply_next(10, "(T99N0001)");
    t0 = clock.now;
    EXPECT_EQ(engine.exchange("X", "(&T99N3A)", 500).text(), "(T99N0001)");
    EXPECT_EQ(com->written_at[0] - t0, kQuietSerialMs);
    // A drain that takes stray bytes (an answer nothing was waiting for)
    // leaves nothing behind, and from then on listens the standard time.
    com->arrive(0, "(late)");
    t0 = clock.now;
    engine.clear_input();
    EXPECT_EQ(clock.now - t0, kDrainMs);
    EXPECT_EQ(com->pending(), "");
    EXPECT_TRUE(engine.wary());
}

TEST_F(EngineTest, QuickDrainWaitsForAnOutstandingAnswerAndNoLonger) {
    engine.set_quick_drain(true);
    open_tcp();
    // The clock's date command with a 1 ms time-out: its answer comes 30 ms
    // later.
    peer->reply_next(30, "(H)");
    engine.exchange("SetIntClock", "(&H051430)", 1);
    EXPECT_EQ(engine.outstanding(), 1);
    peer->reply_next(10, "(S00)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S00)");  // not the late "(H)"
    // The drains took the late answer (30 ms after the command went out)
    // and then a quiet guard.
    EXPECT_EQ(peer->written_at.back() - t0, 30 + kQuietTcpMs);
    EXPECT_EQ(engine.outstanding(), 0);
}

TEST_F(EngineTest, QuickDrainLastsAsStandardWhenTheOutstandingAnswerNeverComes) {
    engine.set_quick_drain(true);
    open_serial();
    engine.exchange("SetIntClock", "(&H051430)", 1);  // the controller never answers it
    EXPECT_EQ(engine.outstanding(), 1);
    com->reply_next(10, "(S00)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S00)");
    // Both drains' time, as the standard drains would listen.
    EXPECT_EQ(com->written_at.back() - t0, 2 * kDrainMs);
    EXPECT_EQ(engine.outstanding(), 0);
}

// A sale acknowledgement's answer, "(I)", is never the reply to anything
// else: no quick drain waits for it, it is counted when it comes, and the
// reception of another command drops it and collects its own reply.
TEST_F(EngineTest, QuickDrainWaitsForNoAcknowledgementAnswer) {
    engine.set_quick_drain(true);
    for (const bool on_tcp : {false, true}) {
        SCOPED_TRACE(on_tcp ? "tcp" : "serial");
        Wire& w = only_link(on_tcp);
        const std::uint32_t guard = on_tcp ? kQuietTcpMs : kQuietSerialMs;
        // A sale read whose controller sends `arrives` `delay` ms after it;
        // its reply must be `reply`. The time until it went out.
        const auto next_read_gap = [&](const std::string& arrives, std::uint32_t delay,
                                       const std::string& reply = "(0)") {
            w.reply_next(delay, arrives);
            const std::uint32_t t0 = clock.now;
            EXPECT_EQ(engine.exchange("LeAbFix", "(&A)", 1000).text(), reply);
            return w.written_at.back() - t0;
        };

        // Never confirmed: outstanding, and the next read goes out after
        // the guard time.
        EXPECT_EQ(engine.exchange("Incrementa", "(&I)", 1).kind, on_tcp ? ReplyKind::no_answer : ReplyKind::silent);
        EXPECT_EQ(engine.outstanding(), 1);
        EXPECT_EQ(next_read_gap("(0)", 10), guard);
        EXPECT_EQ(engine.outstanding(), 1);

        // Confirmed 30 ms late, inside the next read's reception and ahead
        // of its reply: dropped there, counted, and the read gets its own.
        w.reply_next(30, "(I)");
        engine.transmit("VB_SendText", "(&I)");
        EXPECT_EQ(engine.outstanding(), 2);
        EXPECT_EQ(next_read_gap("(0)", 40), guard);
        EXPECT_EQ(engine.outstanding(), 1);

        // The checksummed acknowledgement too; both answers at once in the
        // reception, ahead of the reply.
        engine.exchange("FidIncrementaAbast", "(&I6F)", 1);
        EXPECT_EQ(engine.outstanding(), 2);
        EXPECT_EQ(next_read_gap("(I)(I)(1234)", 10, "(1234)"), guard);
        EXPECT_EQ(engine.outstanding(), 0);
        EXPECT_FALSE(engine.wary());

        // Confirmed within the guard time: the drain takes it and listens
        // no longer.
        w.reply_next(1, "(I)");
        engine.exchange("Incrementa", "(&I)", 0);
        EXPECT_EQ(next_read_gap("(0)", 10), 1 + guard);
        EXPECT_EQ(engine.outstanding(), 0);

        // The answer's "(" came inside the acknowledgement's own 1 ms
        // reception, the rest after it: in the next drain, or in the next
        // read's reception, which drops it too.
        for (const std::uint32_t rest_after : {2u, 20u}) {
            w.reply_next(0, "(");
            engine.exchange("Incrementa", "(&I)", 1);
            w.arrive(rest_after, "I)");
            EXPECT_EQ(engine.outstanding(), 1);
            EXPECT_EQ(next_read_gap("(0)", 30), rest_after < guard ? rest_after + guard : guard);
            EXPECT_EQ(engine.outstanding(), 0);
            EXPECT_FALSE(engine.wary());
        }

        // The acknowledgement's own reception takes its answer.
        w.reply_next(0, "(I)");
        EXPECT_EQ(engine.exchange("Incrementa", "(&I)", 10).text(), "(I)");
        EXPECT_EQ(engine.outstanding(), 0);
        EXPECT_FALSE(engine.wary());

        // An "(I)" with none outstanding: still no reply to a read, but the
        // line has shown an answer nobody waited for.
        w.reply_next(10, "(I)(0)");
        EXPECT_EQ(engine.exchange("LeAbFix", "(&A)", 1000).text(), "(0)");
        EXPECT_TRUE(engine.wary());
        // Wary: the drains listen the standard time again.
        EXPECT_EQ(next_read_gap("(0)", 10), 2 * kDrainMs);
    }
}

// The standard drain knows nothing of acknowledgements: an "(I)" waits the
// drains as any answer does, and one that comes in a reception is its reply.
TEST_F(EngineTest, StandardDrainTreatsAnAcknowledgementAnswerAsAnyOther) {
    for (const bool on_tcp : {false, true}) {
        SCOPED_TRACE(on_tcp ? "tcp" : "serial");
        Wire& w = only_link(on_tcp);
        engine.exchange("Incrementa", "(&I)", 1);
        w.reply_next(30, "(I)");
        const std::uint32_t t0 = clock.now;
        EXPECT_EQ(engine.exchange("LeAbFix", "(&A)", 1000).text(), "(I)");
        EXPECT_EQ(w.written_at.back() - t0, 2 * kDrainMs);
    }
}

TEST_F(EngineTest, QuickDrainSwallowsALateAnswerAsLongAsTheStandardDrainsWould) {
    // An answer that comes 150 ms after its command's reception gave up on
    // it: past one drain, within the two an exchange makes. The next
    // command must get its own reply, not the late one (on the serial link
    // and on TCP).
    engine.set_quick_drain(true);
    for (const bool on_tcp : {false, true}) {
        if (on_tcp) {
            serial.close();
            open_tcp();
        } else {
            open_serial();
        }
        Wire& w = on_tcp ? *peer : *com;
        w.reply_next(500 + 150, "(T01L00001234)");
        EXPECT_EQ(engine.exchange("X", "(&T01L27)", 500).kind, on_tcp ? ReplyKind::no_answer : ReplyKind::silent);
        EXPECT_EQ(engine.outstanding(), 1);
        w.reply_next(10, "(T02L00005678)");
        const std::uint32_t t0 = clock.now;
        EXPECT_EQ(engine.exchange("X", "(&T02L28)", 500).text(), "(T02L00005678)") << on_tcp;
        EXPECT_EQ(w.written_at.back() - t0, 150 + (on_tcp ? kQuietTcpMs : kQuietSerialMs)) << on_tcp;
    }
}

TEST_F(EngineTest, QuickDrainCountsTransmissionsAndTakesAnsweredOnesOff) {
    engine.set_quick_drain(true);
    open_serial();
    EXPECT_TRUE(engine.transmit("VB_SendText", "(&I)"));
    EXPECT_EQ(engine.outstanding(), 1);
    com->arrive(5, "(I)");
    EXPECT_EQ(engine.receive_frame(100).text(), "(I)");
    EXPECT_EQ(engine.outstanding(), 0);
    // A flooding peer never keeps a quick drain past a standard one.
    com->arrive(0, std::string(64 * 1024, 'x'));
    const std::uint32_t t0 = clock.now;
    engine.clear_input();
    EXPECT_LE(clock.now - t0, kDrainMs);
}

// What is outstanding belongs to the line it was sent on: a serial port
// keeps it under its name, however it was left and opened again, so the
// late answer is still swallowed; a new TCP connection starts clean, and
// so does another port.
TEST_F(EngineTest, QuickDrainKeepsWhatIsOutstandingWithThePort) {
    engine.set_quick_drain(true);
    factory.add_port("COM2");
    const struct {
        const char* what;
        bool tcp_carries;
        std::function<void()> reopen;
        bool kept;
    } cases[] = {
        {"the serial port opened again under its name", false,
         [this] {
             ASSERT_TRUE(serial.open(1));
             engine.link_opened(serial.name());
         },
         true},
        {"the serial port closed and opened again: the same wire", false,
         [this] {
             serial.close();
             ASSERT_TRUE(serial.open(1));
             engine.link_opened(serial.name());
         },
         true},
        {"the serial port opened while TCP carries the exchanges", true,
         [this] {
             ASSERT_TRUE(serial.open(1));
             engine.link_opened(serial.name());
         },
         true},
        {"the serial port moved to another port", false,
         [this] {
             ASSERT_TRUE(serial.open(2));
             engine.link_opened(serial.name());
         },
         false},
        {"the serial port moved to another port and back", false,
         [this] {
             ASSERT_TRUE(serial.open(2));
             ASSERT_TRUE(serial.open(1));
             engine.link_opened(serial.name());
         },
         true},
        // Seen under Wine: the open of a port that does not exist closes
        // the one that was open, and the next open of that number used to
        // start it clean; the late answer was then the next read's reply.
        {"a failed open of another number, then the port's own again", false,
         [this] {
             ASSERT_FALSE(serial.open(21));
             ASSERT_FALSE(serial.connected());
             ASSERT_TRUE(serial.open(1));
             engine.link_opened(serial.name());
         },
         true},
        {"a new TCP connection", true,
         [this] {
             ASSERT_TRUE(tcp.open("ctl", 1771));
             engine.link_opened("ctl:1771");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tcp.close();
        serial.close();
        open_serial();
        if (c.tcp_carries) open_tcp();
        Wire& w = c.tcp_carries ? *peer : *com;
        w.arrivals.clear();
        // A read that timed out: its answer comes 150 ms later.
        w.reply_next(500 + 150, "(T01L00001234)");
        engine.exchange("X", "(&T01L27)", 500);
        ASSERT_EQ(engine.outstanding(), 1);
        c.reopen();
        EXPECT_EQ(engine.outstanding(), c.kept ? 1 : 0);
        if (!c.kept) continue;
        w.reply_next(10, "(T02L00005678)");
        EXPECT_EQ(engine.exchange("X", "(&T02L28)", 500).text(), "(T02L00005678)");
    }
}

// A controller that answers twice: the second copy of an answer whose frame
// was closed is not outstanding, so until the line has shown it doubles,
// the quick drain lets it through as the next command's reply. Once a
// drain has taken an answer nothing was waiting for, the link is wary and
// every quick drain listens the standard time; it stops being wary after
// kWaryCleanDrains clean drains over at least kWaryCleanMs.
TEST_F(EngineTest, QuickDrainLearnsThatTheControllerAnswersTwice) {
    engine.set_quick_drain(true);
    for (const bool on_tcp : {false, true}) {
        SCOPED_TRACE(on_tcp ? "tcp" : "serial");
        Wire& w = only_link(on_tcp);
        const std::uint32_t guard = on_tcp ? kQuietTcpMs : kQuietSerialMs;
        ASSERT_FALSE(engine.wary());

        // The first doubled answer: its copy comes 20 ms later, before the
        // next command's own answer (30 ms after the command).
        w.reply_next(30, "(P2)");
        EXPECT_EQ(engine.exchange("X", "(&P2)", 500).text(), "(P2)");
        w.arrive(20, "(P2)");
        w.reply_next(30, "(P3)");
        EXPECT_EQ(engine.exchange("X", "(&P3)", 500).text(), "(P2)");  // what the quick drain does not swallow
        EXPECT_FALSE(engine.wary());

        // The next drain takes "(P3)", which nothing was waiting for: from
        // then on it listens the standard time.
        clock.now += 1000;
        w.reply_next(30, "(P4)");
        std::uint32_t t0 = clock.now;
        EXPECT_EQ(engine.exchange("X", "(&P4)", 500).text(), "(P4)");
        EXPECT_TRUE(engine.wary());
        EXPECT_EQ(w.written_at.back() - t0, 2 * kDrainMs);

        // A copy 150 ms late is swallowed now, as the standard drains would.
        w.reply_next(30, "(P5)");
        EXPECT_EQ(engine.exchange("X", "(&P5)", 500).text(), "(P5)");
        w.arrive(150, "(P5)");
        w.reply_next(30, "(P6)");
        EXPECT_EQ(engine.exchange("X", "(&P6)", 500).text(), "(P6)");
        EXPECT_EQ(w.pending(), "");

        // Clean drains: wary until there have been enough of them and
        // enough time has passed, whichever comes last.
        for (int i = 1; i < kWaryCleanDrains; ++i) {
            w.reply_next(30, "(S00)");
            ASSERT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S00)");
        }
        EXPECT_TRUE(engine.wary());  // kWaryCleanDrains - 1 clean drains since the copy of "(P5)"
        clock.now += kWaryCleanMs;
        w.reply_next(30, "(S00)");
        engine.exchange("X", "(&S)", 500);
        EXPECT_FALSE(engine.wary());
        w.reply_next(30, "(S00)");
        t0 = clock.now;
        engine.exchange("X", "(&S)", 500);
        EXPECT_EQ(w.written_at.back() - t0, guard);
    }
}

// Two answers in one TCP reception (both copies arrived before the read):
// the line doubles, and the next drain listens the standard time.
TEST_F(EngineTest, QuickDrainLearnsFromTwoFramesInOneReception) {
    engine.set_quick_drain(true);
    open_tcp();
    peer->reply_next(30, "(P2)(P2)");
    EXPECT_EQ(engine.exchange("X", "(&P2)", 500).text(), "(P2)(P2)");
    EXPECT_TRUE(engine.wary());
    // The wariness is the controller's: a new connection to it keeps it.
    open_tcp();
    EXPECT_TRUE(engine.wary());
    peer->reply_next(30, "(P3)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(engine.exchange("X", "(&P3)", 500).text(), "(P3)");
    EXPECT_EQ(peer->written_at.back() - t0, 2 * kDrainMs);
}

// The standard drain needs no learning: it swallows the copy of the first
// doubled answer.
TEST_F(EngineTest, StandardDrainSwallowsTheFirstDoubledAnswer) {
    for (const bool on_tcp : {false, true}) {
        SCOPED_TRACE(on_tcp ? "tcp" : "serial");
        Wire& w = only_link(on_tcp);
        w.reply_next(30, "(P2)");
        EXPECT_EQ(engine.exchange("X", "(&P2)", 500).text(), "(P2)");
        w.arrive(150, "(P2)");
        w.reply_next(30, "(P3)");
        EXPECT_EQ(engine.exchange("X", "(&P3)", 500).text(), "(P3)");
        EXPECT_FALSE(engine.wary());
    }
}

// ---- quiet drain ----

// Between exchanges nobody reads the line, and what comes waits: a first
// look that finds nothing proves the line quiet since the engine last
// listened, and the drains listen only for what is left of their standard
// time since then. Every answer up to 2 x kDrainMs after the last listen,
// or waiting before the drain, is still swallowed.
TEST_F(EngineTest, QuietDrainCountsTheQuietTimeAlreadySeen) {
    engine.set_quiet_drain(true);
    const struct {
        const char* what;
        std::uint32_t idle;                // the application's pause after the last reception
        std::uint32_t late;                // when non-zero: an answer this long after the last reception
        std::uint32_t gap;                 // from the exchange's start to its command on the wire
        std::vector<std::uint32_t> waits;  // the drain's waits
    } cases[] = {
        {"quiet longer than the drains: at once, after one look", 500, 0, 0, {0}},
        {"quiet exactly as long", 2 * kDrainMs, 0, 0, {0}},
        {"quiet 150 ms: the 50 ms left", 150, 0, 50, {0, 50}},
        {"right after the last reception: the whole standard time", 0, 0, 2 * kDrainMs, {0, 2 * kDrainMs}},
        {"an answer waiting (it came unseen): taken, then the standard time",
         300,
         100,
         2 * kDrainMs,
         {0, 2 * kDrainMs}},
        {"an answer 180 ms late, within the drain: taken, then the standard time from the drain's start",
         150,
         180,
         2 * kDrainMs,
         {0, 50, 2 * kDrainMs - 30}},
        {"an answer 199 ms late, at the drain's last moment", 100, 199, 2 * kDrainMs, {0, 100, 2 * kDrainMs - 99}},
    };
    for (const bool on_tcp : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(on_tcp ? "tcp: " : "serial: ") + c.what);
            Wire& w = only_link(on_tcp);
            // The last reception: a reply 10 ms after its command.
            w.reply_next(10, "(S00)");
            ASSERT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S00)");
            if (c.late) w.arrive(c.late, "(T01L00001234)");
            clock.now += c.idle;
            w.reply_next(10, "(S01)");
            const std::size_t first_wait = w.waits.size();
            const std::uint32_t t0 = clock.now;
            EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S01)");
            EXPECT_EQ(w.written_at.back() - t0, c.gap);
            const std::vector<std::uint32_t> drain_waits(
                w.waits.begin() + static_cast<long>(first_wait),
                w.waits.begin() + static_cast<long>(first_wait + c.waits.size()));
            EXPECT_EQ(drain_waits, c.waits);
            EXPECT_EQ(w.pending(), "");
        }
    }
}

TEST_F(EngineTest, QuietDrainListensTheStandardTimeWhereItHasSeenNothing) {
    engine.set_quiet_drain(true);
    for (const bool on_tcp : {false, true}) {
        SCOPED_TRACE(on_tcp ? "tcp" : "serial");
        // A link just opened (a TCP connection is new; the serial port has
        // been open without a reception): nothing seen, nothing counted.
        serial.close();
        tcp.close();
        factory.add_port("COM3");
        ASSERT_TRUE(on_tcp ? tcp.open("ctl", 1771) : serial.open(3));
        Wire& w = on_tcp ? *peer : *factory.ports["COM3"];
        clock.now += 1000;
        w.reply_next(10, "(S00)");
        std::uint32_t t0 = clock.now;
        EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S00)");
        EXPECT_EQ(w.written_at.back() - t0, 2 * kDrainMs);
        // A transmission's one drain: what is left of kDrainMs.
        clock.now += 60;
        t0 = clock.now;
        EXPECT_TRUE(engine.transmit("X", "(&I)"));
        EXPECT_EQ(w.written_at.back() - t0, kDrainMs - 60);
        // A flooding peer keeps no drain past the standard time.
        w.arrive(0, std::string(64 * 1024, 'x'));
        clock.now += 1000;
        t0 = clock.now;
        engine.clear_input();
        EXPECT_EQ(clock.now - t0, kDrainMs);
        w.arrivals.clear();
    }
}

// Quick and quiet: the quick drain's wait for an outstanding answer counts
// from the last listen too, and a line quiet for the guard time ends the
// drain at the first look.
TEST_F(EngineTest, QuickAndQuietDrainCountTheQuietTimeAlreadySeen) {
    engine.set_quick_drain(true);
    engine.set_quiet_drain(true);
    for (const bool on_tcp : {false, true}) {
        SCOPED_TRACE(on_tcp ? "tcp" : "serial");
        Wire& w = only_link(on_tcp);
        w.reply_next(10, "(S00)");
        engine.exchange("X", "(&S)", 500);
        clock.now += 50;
        w.reply_next(10, "(S01)");
        std::uint32_t t0 = clock.now;
        EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S01)");
        EXPECT_EQ(w.written_at.back() - t0, 0u);
        // A reading that timed out: its answer is outstanding; after 150 ms
        // of quiet the drains wait the 50 ms left, and it is forgotten.
        engine.exchange("X", "(&T01L27)", 500);
        EXPECT_EQ(engine.outstanding(), 1);
        clock.now += 150;
        w.reply_next(10, "(S02)");
        t0 = clock.now;
        EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S02)");
        EXPECT_EQ(w.written_at.back() - t0, 50u);
        EXPECT_EQ(engine.outstanding(), 0);
        // The same when it comes 180 ms late: swallowed.
        engine.exchange("X", "(&T01L27)", 500);
        w.arrive(180, "(T01L00001234)");
        clock.now += 150;
        w.reply_next(10, "(S03)");
        EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(S03)");
        EXPECT_EQ(engine.outstanding(), 0);
        EXPECT_FALSE(engine.wary());
    }
}

TEST_F(EngineTest, StandardDrainIsTheDefault) {
    EXPECT_FALSE(engine.quick_drain());
    EXPECT_FALSE(engine.quiet_drain());
    open_tcp();
    const std::uint32_t t0 = clock.now;
    engine.clear_input();
    EXPECT_EQ(clock.now - t0, kDrainMs);
}

// ---- the trace log ----

TEST_F(EngineTest, TraceLinesFollowTheMarkerFile) {
    EXPECT_EQ(engine.exchange("LeStatus", "(&S)", 100).text(), "FALHA ENVIO");
    EXPECT_TRUE(files.files.empty());  // no marker: no file at all

    files.files["marker"] = "";
    engine.exchange("LeStatus", "(&S)", 100);
    EXPECT_EQ(trace_file(),
              "08:15:02:347 - TX: (&S) - LeStatus\r\n"
              "08:15:02:347 - RX: FALHA ENVIO - LeStatus\r\n");
    EXPECT_EQ(files.files["marker"], "");  // nothing is written into the marker

    files.files.erase("trace1912-08.log");
    engine.exchange("ReadSerial", "", 100);  // no command: only an RX line
    EXPECT_EQ(trace_file(), "08:15:02:347 - RX: DESCONECTADO - ReadSerial\r\n");

    clock.wall.hour = 9;  // a new hour, a new file
    engine.exchange("ReadSerial", "", 100);
    EXPECT_EQ(files.files.count("trace1912-09.log"), 1u);
}

TEST_F(EngineTest, UnwritableTraceFileLosesTheLineOnly) {
    files.files["marker"] = "";
    files.unwritable.insert("trace1912-08.log");
    open_serial();
    com->reply_next(10, "(ok)");
    EXPECT_EQ(engine.exchange("X", "(&S)", 500).text(), "(ok)");
    EXPECT_FALSE(trace.append_line("x"));
}

TEST(TraceFileName, DayMonthHourWithTwoDigitsEach) {
    FakeClock c;
    FakeFiles f;
    Trace t(f, c, "m", "c:\\veltranovadll");
    EXPECT_EQ(t.file_for({2026, 12, 19, 8, 0, 0, 0}), "c:\\veltranovadll1912-08.log");
    EXPECT_EQ(t.file_for({2026, 1, 5, 23, 59, 59, 999}), "c:\\veltranovadll0501-23.log");
}

}  // namespace
