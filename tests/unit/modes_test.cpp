// The nozzle mode exports on scripted links: the frame of each mode letter,
// the acknowledgement code that each reply gives in each flavour, what is
// refused before anything is sent, the time-out and the trace name.
#include "command_fixture.h"

using namespace vn;
using namespace vn::testing;

namespace {

using ModeExports = CommandTest;

// Drives the nozzle mode exports through the shared command fixture: arrange scripts how the link
// ends and what it replies, an export is called, and sent, trace and waited_after_send tell what
// it did. A new arrange clears what earlier calls left. A frame carries M, the nozzle, the mode
// letter and a checksum, and the controller acknowledges by echoing M and the nozzle. The flavours
// share these frames and differ in how strictly they check their texts and in how they hand back
// the verdict: as a return value, through a pointer or in the caller's variable.
TEST_F(ModeExports, EachLetterGoesOutInItsFrame) {
    const struct {
        unsigned char (*plain)(LibString);
        std::string frame;
    } cases[] = {
        {AutorizaAbast, "(&M01A15)"},
        {BloqueiaBico, "(&M01B16)"},
        {AutoLibera, "(&M01L20)"},
        {ParaBomba, "(&M01S27)"},
    };
    for (const auto& c : cases) {
        arrange(Ending::reply, "(M01)");
        EXPECT_EQ(c.plain(text("01")), 1);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    }
    // Three letters instead of four: S has no entry here, and VB_SetState refuses it.
    const struct {
        int (*vb)(LibString);
        std::string frame;
    } exact[] = {{VB_AutPump, "(&M01A15)"}, {VB_BlockPump, "(&M01B16)"}, {VB_FreePump, "(&M01L20)"}};
    for (const auto& c : exact) {
        arrange(Ending::reply, "(M01)");
        EXPECT_EQ(c.vb(text("01")), 1);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    }
    const struct {
        const char* mode;
        std::string frame;
    } states[] = {{"A", "(&M01A15)"}, {"B", "(&M01B16)"}, {"L", "(&M01L20)"}};
    for (const auto& c : states) {
        arrange(Ending::reply, "(M01)");
        EXPECT_EQ(VB_SetState(text("01"), text(c.mode)), 1);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    }
}

TEST_F(ModeExports, EveryFlavourReportsEveryEnding) {
    // Each case holds an ending, a reply, the code that the plain flavour returns and, as a
    // separate column, whether the exact flavours accept the reply. The B exports stand for the
    // other letters.
    for (const EchoCase& c : echo_cases('M')) {
        SCOPED_TRACE(describe(c));
        // What must be on the wire depends on the ending as well as on the frame. It is worked out
        // once per case, because the six flavours must all send the same.
        const std::vector<std::string> frame = on_wire(c.ending, "(&M01B16)");

        arrange(c.ending, c.reply);
        EXPECT_EQ(BloqueiaBico(text("01")), c.code);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        // Only code 1 is a success here: a refusal such as "(M?b)", which is code 2 when the code
        // itself is handed over, becomes a plain 0.
        EXPECT_EQ(SetBloqueiaBico(text("01")), c.code == 1 ? 1 : 0);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        // Two bytes, so that a write past the single code byte would change the second.
        unsigned char code[2] = {0xEE, 0xEE};
        RefBloqueiaBico(text("01"), code);
        EXPECT_EQ(code[0], c.code);
        EXPECT_EQ(code[1], 0xEE);
        EXPECT_EQ(sent(), frame);

        // The library's own text is released when replaced.
        arrange(c.ending, c.reply);
        LibString var = libstr::make("01");
        // Kept to tell the same text left in place from a new one with equal characters.
        const LibString before = var;
        VBSetBloqueiaBico(&var);
        if (c.code == 1) {
            EXPECT_EQ(var, before);
        } else {
            EXPECT_EQ(libstr::read(var), "00");
        }
        EXPECT_EQ(sent(), frame);
        libstr::release(var);

        arrange(c.ending, c.reply);
        EXPECT_EQ(VB_BlockPump(text("01")), c.exact_ack ? 1 : 0);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        EXPECT_EQ(VB_SetState(text("01"), text("B")), c.exact_ack ? 1 : 0);
        EXPECT_EQ(sent(), frame);
    }
}

TEST_F(ModeExports, TheNozzleCodeIsTheFirstTwoCharacters) {
    // Only two characters go out and are compared...
    arrange(Ending::reply, "(M01)");
    EXPECT_EQ(AutorizaAbast(text("01xyz")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&M01A15)"});
    arrange(Ending::reply, "(M01)");
    EXPECT_EQ(VB_AutPump(text("01xyz")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&M01A15)"});
    // ...a shorter text goes out as it is and can never be acknowledged...
    arrange(Ending::reply, "(M1)");
    // One nozzle character goes out, with the checksum 26+4D+31+41 = E5 in hex. The echo matches
    // what was sent, yet the result is 0.
    EXPECT_EQ(AutorizaAbast(text("1")), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&M1AE5)"});
    arrange(Ending::reply, "(M)");
    // A null text counts as an empty one, so the frame has no nozzle at all.
    EXPECT_EQ(SetParaBomba(nullptr), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&MSC6)"});
    // ...and the code is not examined: whatever the controller echoes.
    arrange(Ending::reply, "(Mx?)");
    EXPECT_EQ(AutoLibera(text("x?")), 1);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ModeExports, ExactFlavoursSendNothingForAWrongText) {
    // VB_AutPump needs at least two characters and takes "01xyz" in the test above, whereas
    // VB_SetState wants exactly two, and one of the capitals A, B and L as the mode. The scripted
    // "(M01)" would acknowledge nozzle 01, so a VB_SetState call for it is not failed by the
    // reply.
    const NamedCall cases[] = {
        {"VB_AutPump, one character", [](CommandTest& t) { return VB_AutPump(t.text("1")); }},
        {"VB_FreePump, empty", [](CommandTest&) { return VB_FreePump(nullptr); }},
        {"VB_SetState, three characters", [](CommandTest& t) { return VB_SetState(t.text("012"), t.text("A")); }},
        {"VB_SetState, one character", [](CommandTest& t) { return VB_SetState(t.text("1"), t.text("A")); }},
        {"VB_SetState, lower case mode", [](CommandTest& t) { return VB_SetState(t.text("01"), t.text("a")); }},
        {"VB_SetState, stop", [](CommandTest& t) { return VB_SetState(t.text("01"), t.text("S")); }},
        {"VB_SetState, two letters", [](CommandTest& t) { return VB_SetState(t.text("01"), t.text("AB")); }},
        {"VB_SetState, no mode", [](CommandTest& t) { return VB_SetState(t.text("01"), nullptr); }},
    };
    expect_nothing_sent(cases, "(M01)");
}

// The nozzle is valid and the reply would acknowledge it; the missing place for the result is
// enough to stop the Ref call.
TEST_F(ModeExports, NullStorageSendsNothing) {
    arrange(Ending::reply, "(M01)");
    RefAutorizaAbast(text("01"), nullptr);
    VBSetAutorizaAbast(nullptr);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ModeExports, VariableKeepsItsWholeTextWhenAcknowledged) {
    for (void (*vb)(LibString*) : {VBSetAutorizaAbast, VBSetBloqueiaBico, VBSetAutoLibera}) {
        arrange(Ending::reply, "(M01)");
        LibString mine = text("01 and more");
        // Two handles on one text: the export may change var, while mine keeps the constant for
        // the comparisons.
        LibString var = mine;
        vb(&var);
        EXPECT_EQ(var, mine);
        EXPECT_EQ(libstr::read(var), "01 and more");
        // Refused: a new text of the library's; the caller's constant is
        // left alone.
        arrange(Ending::reply, "(M?t)");
        // var still holds the caller's constant here, since the acknowledged call left it in
        // place.
        vb(&var);
        EXPECT_NE(var, mine);
        EXPECT_EQ(libstr::read(var), "00");
        EXPECT_EQ(libstr::read(mine), "01 and more");
        libstr::release(var);
    }
}

// A silent serial link leaves an empty reply in the trace, a silent TCP link SEM RESPOSTA. The
// trace name stays the same whatever the letter or flavour, and a command that found no link is
// traced too.
TEST_F(ModeExports, WaitsOneSecondAndTracesAsAlteraModo) {
    arrange(Ending::silence);
    EXPECT_EQ(AutorizaAbast(text("01")), 0);
    EXPECT_EQ(waited_after_send(), 1000u);
    EXPECT_EQ(trace(), traced("(&M01A15)", "", "AlteraModo"));

    arrange(Ending::tcp_silence);
    EXPECT_EQ(VB_SetState(text("01"), text("L")), 0);
    EXPECT_EQ(waited_after_send(), 1000u);
    EXPECT_EQ(trace(), traced("(&M01L20)", "SEM RESPOSTA", "AlteraModo"));

    arrange(Ending::reply, "(M?b)");
    RefParaBomba(text("01"), nullptr);  // nothing to store into: nothing sent, nothing traced
    EXPECT_EQ(trace(), "");
    unsigned char code = 0;
    RefParaBomba(text("01"), &code);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(trace(), traced("(&M01S27)", "(M?b)", "AlteraModo"));

    arrange(Ending::no_link);
    EXPECT_EQ(SetAutoLibera(text("01")), 0);
    EXPECT_EQ(trace(), traced("(&M01L20)", "FALHA ENVIO", "AlteraModo"));

    arrange(Ending::hang_up);
    EXPECT_EQ(BloqueiaBico(text("01")), 0);
    EXPECT_EQ(trace(), traced("(&M01B16)", "DESCONECTADO", "AlteraModo"));
}

TEST_F(ModeExports, NothingHappensWithoutTheLibrary) {
    Library::unload();
    EXPECT_EQ(AutorizaAbast(text("01")), 0);
    EXPECT_EQ(VB_AutPump(text("01")), 0);
    unsigned char code = 9;
    RefAutorizaAbast(text("01"), &code);
    EXPECT_EQ(code, 0);
    LibString var = text("01");
    VBSetAutorizaAbast(&var);
    EXPECT_EQ(libstr::read(var), "00");
    libstr::release(var);
    Library::load(links, clock, files);
}

}  // namespace
