// The raw text exports on scripted links: what each one sends, with which
// time-out and trace name, and what it hands back.
#include <gtest/gtest.h>

#include <cstring>

#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"
#include "library_fixture.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

class RawExports : public LibraryTest {
protected:
    LibString text(const char* s) { return VeltranovaConstText(&buf_, s, static_cast<int>(std::strlen(s))); }
    static std::string counted(const unsigned char* b) {
        return std::string(reinterpret_cast<const char*>(b + 1), b[0]);
    }
    std::string trace() { return files.files["trace1912-08.log"]; }

private:
    VeltranovaConstTextBuf buf_;
};

TEST_F(RawExports, TxRxSendsUpToTheFirstCloseAndTracesOnlyTheTransmission) {
    files.files["marker"] = "";
    open_serial();
    com->reply_next(20, "(S0000)");
    EXPECT_STREQ(TxRxSerial(text("(&S)xyz"), 500), "(S0000)");
    EXPECT_EQ(com->written, std::vector<std::string>{"(&S)"});
    EXPECT_EQ(trace(), "08:15:02:347 - TX: (&S) - TxRx\r\n");
    FechaSerial();
    EXPECT_STREQ(TxRxSerial(text("(&S)"), 500), "");  // no link
}

TEST_F(RawExports, ReadSerialCapsItsTimeOutAndZeroReadsNothing) {
    open_serial();
    std::uint32_t t0 = clock.now;
    EXPECT_STREQ(ReadSerial(10000), "");
    EXPECT_EQ(clock.now - t0, 3000u);
    // The text is already waiting, so the empty result below comes from the time-out of 0 and not
    // from a quiet line.
    com->arrive(0, "(x)");
    t0 = clock.now;
    EXPECT_STREQ(ReadSerial(0), "");
    EXPECT_EQ(clock.now, t0);
    EXPECT_STREQ(ReadSerial(-5), "");
    FechaSerial();
    EXPECT_STREQ(ReadSerial(100), "DESCONECTADO");
}

TEST_F(RawExports, WritesSendTheTextUnchangedAndNothingForAnEmptyText) {
    open_serial();
    // The tail after ")" goes out too, unlike with TxRxSerial. The second argument does not set
    // the pause: 99 here and 0 below both give 1 ms.
    WriteSerial(text("(&I)tail"), 99);
    EscreveSerial(text("(&S)"));
    EscreveSerial(nullptr);
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&I)tail", "(&S)"}));
    // A pause of 1 ms after each of WriteSerial's writes, the empty one
    // included.
    WriteSerial(nullptr, 0);
    EXPECT_EQ(com->written.size(), 2u);
    EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{1, 1}));
}

// An empty text is a transmission all the same: the drain before it, the TX
// line (also with no link open), WriteSerial's pause when a link took it;
// nothing on the wire.
TEST_F(RawExports, AnEmptyWriteDrainsAndTracesAndPutsNothingOnTheWire) {
    files.files["marker"] = "";
    const struct {
        const char* name;
        void (*call)();
        bool pause;
    } cases[] = {
        // The empty LibString is the null pointer.
        {"WriteSerial", [] { WriteSerial(nullptr, 5); }, true},
        {"EscreveSerial", [] { EscreveSerial(nullptr); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int link = 0; link < 3; ++link) {  // serial, TCP, none
            FechaSerial();
            FechaSocket();
            if (link == 0) open_serial();
            if (link == 1) open_tcp();
            Wire& wire = link == 1 ? *peer : *com;
            wire.written.clear();
            wire.arrive(0, "(late)");  // what the drain swallows
            // The whole file is compared below, so the line from the round before must be gone.
            files.files.erase("trace1912-08.log");
            clock.sleeps.clear();
            const std::uint32_t t0 = clock.now;
            c.call();
            EXPECT_EQ(trace(), std::string("08:15:02:347 - TX:  - ") + c.name + "\r\n") << link;
            EXPECT_TRUE(com->written.empty() && peer->written.empty()) << link;
            if (link == 2) {
                EXPECT_EQ(clock.now, t0) << "nothing to drain, nothing written, no pause";
                // With no link nothing drained "(late)"; left queued, it would still be there when
                // the next case opens the port.
                com->arrivals.clear();
                continue;
            }
            EXPECT_TRUE(wire.arrivals.empty()) << link << ": the drain took what was waiting";
            // The drain may sleep as well, so only the last sleep tells whether the pause came
            // after the write.
            const bool paused = !clock.sleeps.empty() && clock.sleeps.back() == 1;
            EXPECT_EQ(paused, c.pause) << link;
        }
    }
}

TEST_F(RawExports, EnviaComandoHandsBackTheReplyOrTheWordCutTo255) {
    // A length byte and 255 characters fill bytes 0 to 255, so byte 256 must keep its 0xEE. The
    // reply below has 302 characters and is cut.
    unsigned char result[258];
    std::memset(result, 0xEE, sizeof result);
    EnviaComando(result, text("(&S)"), 100);
    EXPECT_EQ(counted(result), "FALHA ENVIO");
    open_tcp();
    peer->reply_next(10, "(" + std::string(300, 'a') + ")");
    EnviaComando(result, text("(&T01L27)"), 500);
    EXPECT_EQ(peer->written.back(), "(&T01L27)");  // unchanged, nothing added
    EXPECT_EQ(result[0], 255);
    EXPECT_EQ(result[256], 0xEE);
    EnviaComando(nullptr, text("(&S)"), 100);  // nothing to write into: nothing sent
    EXPECT_EQ(peer->written.size(), 1u);
}

TEST_F(RawExports, CountedSendReceivePrefixesLengthAndCuts) {
    unsigned char body[256];
    unsigned char result[258];
    // The length byte doubles as the copy size, so s may have at most 255 characters.
    const auto set_body = [&](const char* s) {
        body[0] = static_cast<unsigned char>(std::strlen(s));
        std::memcpy(body + 1, s, body[0]);
    };
    open_serial();
    set_body("&S)more");
    C_SendReceiveText(result, body);
    EXPECT_EQ(com->written.back(), "(&S)");
    EXPECT_EQ(counted(result), "0");  // silent serial: length 0, empty reply
    com->reply_next(20, "(S" + std::string(49, 'L') + ")");
    C_SendReceiveText(result, body);
    // The length stands in decimal before the reply: "(S", 49 letters and ")" make 52.
    EXPECT_EQ(counted(result), "52(S" + std::string(49, 'L') + ")");
}

TEST_F(RawExports, NulTextFlavoursReplaceTheCallersPointer) {
    open_serial();
    char command[] = "&S)ignored";
    char* p = command;
    com->reply_next(20, "(S00)");
    EXPECT_EQ(CS_SendReceiveText(&p), 5);
    EXPECT_EQ(com->written.back(), "(&S)");
    EXPECT_STREQ(p, "(S00)");
    // The first call moved p to the reply and left command itself as it was, so the same text can
    // be sent again.
    char* q = command;
    EXPECT_EQ(SendReceiveText(&q, 100), 0);
    EXPECT_EQ(com->written.back(), "&S)ignored");  // unchanged
    EXPECT_STREQ(q, "");
    EXPECT_EQ(CS_SendReceiveText(nullptr), 0);
}

TEST_F(RawExports, LibStringFlavoursReplaceTheVariableAndReturnItsLength) {
    const std::size_t live = libstr::live_count();
    LibString var = nullptr;
    EXPECT_EQ(VB_ReceiveText(&var), 12);  // no link: DESCONECTADO
    EXPECT_EQ(libstr::read(var), "DESCONECTADO");
    open_tcp();
    libstr::assign(&var, "(&S)junk");
    peer->reply_next(10, "(S00)");
    const std::uint32_t t0 = clock.now;
    EXPECT_EQ(VB_SendReceiveText(&var, 200), 5);
    EXPECT_EQ(peer->written.back(), "(&S)");
    EXPECT_EQ(libstr::read(var), "(S00)");
    libstr::assign(&var, "(&S)");
    EXPECT_EQ(VB_SendReceiveText(&var, 200), 12);  // silent: the raised time-out, then SEM RESPOSTA
    // Both calls together take 1410 ms: 10 until the first reply, two drains of 100 in each call,
    // and 1000 of waiting where 200 was asked for.
    EXPECT_EQ(clock.now - t0 - 10 - 2 * 2 * 100, 1000u);
    libstr::release(var);
    // The count is back where it began only if each replaced text was freed along the way; the
    // release above covers just the last one.
    EXPECT_EQ(libstr::live_count(), live);
}

TEST_F(RawExports, SendTextTrimsPrefixesAndSendsOncePerFrame) {
    unsigned char t[256];
    // The length goes into one byte and t has room for 255 characters after it, so s must not be
    // longer.
    const auto send = [&](const std::string& s) {
        t[0] = static_cast<unsigned char>(s.size());
        std::memcpy(t + 1, s.data(), s.size());
        return VB_SendText(t);
    };
    EXPECT_EQ(send(" &I) "), 0);  // no link: nothing written
    open_serial();
    // Blanks, tabs and line ends are trimmed at both ends before the missing "(" is added, which
    // gives "(&I)".
    EXPECT_EQ(send(" \t&I)\r\n"), 1);
    EXPECT_EQ(send("()"), 0);
    // Two frames in one text become two writes, yet the result is 1 and not a count.
    EXPECT_EQ(send("(&S)(&V)"), 1);
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&I)", "(&S)", "(&V)"}));
    EXPECT_EQ(EscreveSocket(), 0);
    EXPECT_EQ(LeSocket(), 0);
}

}  // namespace
