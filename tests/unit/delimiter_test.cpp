// No caller's text becomes a frame of its own. Every command export that
// puts a caller's text (or a caller's character) into its frame sends
// nothing when that part holds "(" or ")": the text "01)(&I)(" given to
// SetPreset would otherwise go out as "(&P01)(&I)(" + checksum, and the
// controller, which reads "(&P01)", "(&I)", ..., would take the sale it is
// presenting out of its buffer while no application has it. The export
// leaves one "NOT SENT" trace line and answers as when it cannot send at
// all (its failure value and failure form). The raw text exports are the
// exception: their callers send frames on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/lib_string.h"
#include "command_fixture.h"
#include "core/library.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

class FrameDelimiters : public CommandTest {
public:
    // The answer of call(*this) with the library unloaded: the failure value
    // and form of an export that cannot send at all.
    template <class Call>
    std::string answer_unloaded(const Call& call) {
        Library::unload();
        const std::string answer = call(*this);
        load_library(links, clock, files);
        return answer;
    }

    // A LibString variable holding s, as the VB_ callers pass it; its text
    // afterwards (a text the library put there is released).
    std::string through_variable(const std::string& s, void (*f)(LibString*)) {
        const LibString given = text(s);
        LibString var = given;
        f(&var);
        const std::string after(VeltranovaTextChars(var), static_cast<std::size_t>(VeltranovaTextLength(var)));
        if (var != given) libstr::release(var);
        return after;
    }
};

std::string n(long long v) { return std::to_string(v); }
std::string d(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}
template <std::size_t N>
std::string field(const unsigned char (&f)[N]) {
    return std::string(reinterpret_cast<const char*>(f + 1), f[0] < N ? f[0] : N - 1);
}

// A 255-character counted buffer filled with guard bytes, the caller's
// storage of the reads that write a text.
struct Out {
    unsigned char b[256];
    Out() { std::memset(b, 0xEE, sizeof b); }
    std::string text() const { return b[0] == 0xEE ? "(untouched)" : CommandTest::counted_text(b); }
};

// An export, the text the caller gives it (put into the part the export
// takes into its frame), and the answer as a text: the result and what
// went into the caller's storage.
struct Case {
    const char* family;
    const char* trace_name;
    std::string clean;  // a text that is sent
    std::string bad;    // the same with a frame delimiter in the part that is sent
    std::string (*call)(FrameDelimiters&, const std::string& text);
};

using T = FrameDelimiters;
using S = const std::string&;

std::vector<Case> cases() {
    return {
        // ---- nozzle modes: the nozzle code ----
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(AutorizaAbast(t.text(s))); }},
        {"modes", "AlteraModo", "01", "(1", [](T& t, S s) { return n(BloqueiaBico(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(AutoLibera(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(ParaBomba(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(SetAutorizaAbast(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(SetBloqueiaBico(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(SetAutoLibera(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(SetParaBomba(t.text(s))); }},
        {"modes", "AlteraModo", "01x", "0)x", [](T& t, S s) { return t.through_variable(s, VBSetAutorizaAbast); }},
        {"modes", "AlteraModo", "01x", "0)x", [](T& t, S s) { return t.through_variable(s, VBSetBloqueiaBico); }},
        {"modes", "AlteraModo", "01x", "0)x", [](T& t, S s) { return t.through_variable(s, VBSetAutoLibera); }},
        {"modes", "AlteraModo", "01", "0)",
         [](T& t, S s) {
             unsigned char code = 0xEE;
             RefAutorizaAbast(t.text(s), &code);
             return n(code);
         }},
        {"modes", "AlteraModo", "01", "0)",
         [](T& t, S s) {
             unsigned char code = 0xEE;
             RefBloqueiaBico(t.text(s), &code);
             return n(code);
         }},
        {"modes", "AlteraModo", "01", "0)",
         [](T& t, S s) {
             unsigned char code = 0xEE;
             RefAutoLibera(t.text(s), &code);
             return n(code);
         }},
        {"modes", "AlteraModo", "01", "0)",
         [](T& t, S s) {
             unsigned char code = 0xEE;
             RefParaBomba(t.text(s), &code);
             return n(code);
         }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(VB_AutPump(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(VB_BlockPump(t.text(s))); }},
        {"modes", "AlteraModo", "01", "0)", [](T& t, S s) { return n(VB_FreePump(t.text(s))); }},
        {"modes", "AlteraModo", "01", "()", [](T& t, S s) { return n(VB_SetState(t.text(s), t.text("A"))); }},

        // ---- price change: the nozzle code and the price digits ----
        {"price", "AlteraPreco", "01", "0)", [](T& t, S s) { return n(AlteraPreco(t.text(s), 1.239, 3)); }},
        {"price", "RefAltPreco", "01", "01)(&I",
         [](T& t, S s) {
             unsigned char code = 0xEE;
             RefAltPreco(t.text(s), 1.239, 3, &code);
             return n(code);
         }},
        {"price", "SetAlteraPreco", "011239", "01)(&I", [](T& t, S s) { return n(SetAlteraPreco(t.text(s))); }},
        {"price", "CobAlteraPreco", "011239", "0112)(", [](T& t, S s) { return n(CobAlteraPreco(t.counted(s))); }},
        // The injected acknowledgement as it was seen on the wire.
        {"price", "STRefAltPreco", "01001239", "01001239)(&I)(",
         [](T& t, S s) { return n(STRefAltPreco(t.counted(s))); }},
        {"price", "AlteraPreco", "01", "()", [](T& t, S s) { return n(VB_SetPrice(t.text(s), t.text("1239"))); }},
        {"price", "AlteraPreco", "1239", "12)(", [](T& t, S s) { return n(VB_SetPrice(t.text("01"), t.text(s))); }},
        {"price", "AlteraPreco", "01001239", "0100)(&I", [](T& t, S s) { return n(VB_SetPrice2(t.text(s))); }},

        // ---- preset: the nozzle code, the value characters, the tag ----
        {"preset", "Preset", "01", "01)(&I)(", [](T& t, S s) { return n(Preset(t.text(s), 50)); }},
        {"preset", "RefPreset", "01", "0(",
         [](T& t, S s) {
             unsigned char code = 0xEE;
             RefPreset(t.text(s), 50, &code);
             return n(code);
         }},
        // The injected acknowledgement as it was seen on the wire.
        {"preset", "SetPreset", "01000050", "01)(&I)(", [](T& t, S s) { return n(SetPreset(t.text(s))); }},
        {"preset", "CobPreset", "01000050", "01)(&I)(", [](T& t, S s) { return n(CobPreset(t.counted(s))); }},
        {"preset", "Preset", "000050", "0)(&I)", [](T& t, S s) { return n(VB_PresetPump(t.text("01"), t.text(s))); }},
        {"preset", "Preset", "01", "0)", [](T& t, S s) { return n(VB_PresetPump(t.text(s), t.text("000050"))); }},
        {"preset", "Preset", "01", "0)",
         [](T& t, S s) { return n(PresetId(t.text(s), t.text("ABCDEF0123456789"), 1, 1, 50, 7)); }},
        {"preset", "Preset", "ABCDEF0123456789", "ABCDEF)(&I)(6789",
         [](T& t, S s) { return n(PresetId(t.text("01"), t.text(s), 1, 1, 50, 7)); }},

        // ---- price per litre: the nozzle text, the price digits ----
        {"ppl", "LePPL", "01", "0)", [](T& t, S s) { return d(LePPL(t.text(s))); }},
        {"ppl", "RefLePPL", "01", "0)",
         [](T& t, S s) {
             Out o;
             RefLePPL(t.text(s), o.b, 8);
             return o.text();
         }},
        {"ppl", "FoxLePPL", "01", "0)", [](T& t, S s) { return n(FOX_LePPL(t.text(s))); }},
        {"ppl", "CobLePPL", "01", "0)",
         [](T&, S s) {
             Out o;
             o.b[0] = static_cast<unsigned char>(s.size());
             std::memcpy(o.b + 1, s.data(), s.size());
             const int r = CobLePPL(o.b, 8);
             return n(r) + " " + o.text();
         }},
        {"ppl", "VBLePPL", "01", "0)",
         [](T&, S s) {
             Out o;
             o.b[0] = static_cast<unsigned char>(s.size());
             std::memcpy(o.b + 1, s.data(), s.size());
             VBLePPL(o.b, 8);
             return o.text();
         }},
        {"ppl", "LeStructPPL", "01", "0)",
         [](T& t, S s) {
             PriceRecord r;
             std::memset(&r, 0, sizeof r);
             LeStructPPL(&r, t.text(s));
             return field(r.Nozzle) + " " + field(r.Price);
         }},
        {"ppl", "AlteraPreco", "01", "0)", [](T& t, S s) { return n(FOX_GravaPPL(t.text(s), t.text("1234"))); }},
        {"ppl", "AlteraPreco", "1234", "12)(&I)(", [](T& t, S s) { return n(FOX_GravaPPL(t.text("01"), t.text(s))); }},
        {"ppl", "VBSetPPL", "011234", "01)(&I", [](T& t, S s) { return t.through_variable(s, VBSetPPL); }},

        // ---- totalizers: the nozzle code and the kind ----
        {"totals", "ConsultaEncerrante", "01", "0)",
         [](T& t, S s) {
             TotalizerRecord r;
             std::memset(&r, 0xEE, sizeof r);
             ConsultaEncerrante(&r, 'L', t.text(s));
             return field(r.Nozzle) + " " + d(r.Value);
         }},
        {"totals", "LeSTEncerrante", "01", "0)",
         [](T& t, S s) {
             Out o;
             LeSTEncerrante(o.b, t.text("L"), t.text(s));
             return o.text();
         }},
        {"totals", "LeSTEncerrante", "L", "L)(&I)",
         [](T& t, S s) {
             Out o;
             LeSTEncerrante(o.b, t.text(s), t.text("01"));
             return o.text();
         }},
        {"totals", "RefEncerrante", "01", "0)",
         [](T& t, S s) {
             Out o;
             RefEncerrante(t.text(s), 'L', o.b, 40);
             return o.text();
         }},
        {"totals", "CobLeEnc", "01", "0)",
         [](T&, S s) {
             TotalizerQueryRecord r;
             std::memset(&r, 0xEE, sizeof r);
             r.Nozzle[0] = 2;
             std::memcpy(r.Nozzle + 1, s.data(), 2);
             r.Kind[0] = 1;
             r.Kind[1] = '$';
             CobLeEnc(&r);
             return field(r.Kind) + " " + field(r.Digits);
         }},
        {"totals", "LeStructEncerrante", "01", "0)",
         [](T& t, S s) {
             TotalizerTextRecord r;
             std::memset(&r, 0xEE, sizeof r);
             LeStructEncerrante(&r, t.text("L"), t.text(s));
             return field(r.Nozzle) + " " + field(r.Digits);
         }},
        {"totals", "ConsultaEncerrante", "01", "0)", [](T& t, S s) { return n(VB_ReadTotalsCash(t.text(s))); }},
        {"totals", "ConsultaEncerrante", "01", "0)", [](T& t, S s) { return n(VB_ReadTotalsVolume(t.text(s))); }},
        {"totals", "GetEncerrante", "01", "0)",
         [](T& t, S s) {
             Out o;
             GetEncerrante(o.b, t.text(s), 'L');
             return o.text();
         }},
        // A kind given as one character: ")" is a delimiter all the same.
        {"totals", "GetEncerrante", "L", ")",
         [](T& t, S s) {
             Out o;
             GetEncerrante(o.b, t.text("01"), static_cast<unsigned char>(s[0]));
             return o.text();
         }},

        // ---- controller clock: the clock text ----
        {"clock", "SetClock", "081530", "08)(&I", [](T& t, S s) { return n(SetClock(t.text(s))); }},
        {"clock", "CobSetClock", "081530", "(&I)08", [](T& t, S s) { return n(CobSetClock(t.counted(s))); }},

        // ---- identification tag table: the tag and the fields ----
        {"tags", "SaveTagFid", "ABCDEF0123456789", "ABCDEF0)(&I)6789",
         [](T& t, S s) {
             return n(saveTagFid('0', '1', t.text(s), t.text("0001"), t.text("0002"), t.text("0003"), t.text("0004")));
         }},
        {"tags", "SaveTagFid", "0004", "0)(0",
         [](T& t, S s) {
             return n(saveTagFid('0', '1', t.text("ABCDEF0123456789"), t.text("0001"), t.text("0002"), t.text("0003"),
                                 t.text(s)));
         }},
        {"tags", "SaveTagFid", "0", ")",
         [](T& t, S s) {
             return n(saveTagFid(static_cast<unsigned char>(s[0]), '1', t.text("ABCDEF0123456789"), t.text("0001"),
                                 t.text("0002"), t.text("0003"), t.text("0004")));
         }},
        {"tags", "deleteTagFid", "ABCDEF0123456789", "ABCDEF0123(&I)89",
         [](T& t, S s) { return n(deleteTagFid(5, t.text(s))); }},

        // ---- identification module: the module's code and letter ----
        {"ident", "FidModo", "01", "0)", [](T& t, S s) { return n(FidModo(t.text(s), 'A')); }},
        {"ident", "FidModo", "A", "(", [](T& t, S s) { return n(FidModo(t.text("01"), s[0])); }},
        {"ident", "FidAciona", "01", "0)", [](T& t, S s) { return n(FidAciona(t.text(s), 1, 2)); }},
    };
}

std::string refusal_line(const Case& c) {
    const char delimiter = c.bad[c.bad.find_first_of("()")];
    return std::string("08:15:02:347 - NOT SENT: frame delimiter \"") + delimiter + "\" in the text - " + c.trace_name +
           "\r\n";
}

TEST_F(FrameDelimiters, ATextWithADelimiterSendsNothingTracesWhyAndAnswersAsAFailure) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.family) + " " + c.trace_name + " \"" + c.bad + "\"");
        // The row is live: its clean text goes out (the clock's time command
        // is tried three times).
        arrange(Ending::reply, "(X01)");
        c.call(*this, c.clean);
        EXPECT_FALSE(sent().empty()) << "the clean text " << c.clean << " was not sent";

        arrange(Ending::reply, "(X01)");
        const std::string answer = c.call(*this, c.bad);
        EXPECT_EQ(sent(), std::vector<std::string>{});
        EXPECT_EQ(trace(), refusal_line(c));
        EXPECT_EQ(answer, answer_unloaded([&](T& t) { return c.call(t, c.bad); }));
    }
}

// The two texts that took a sale through the forecourt server's call route,
// with the answers their callers get: 0, and nothing on either link.
TEST_F(FrameDelimiters, TheInjectedAcknowledgementIsNotSent) {
    for (Ending e : {Ending::reply, Ending::tcp_reply}) {
        arrange(e, "(P01)");
        EXPECT_EQ(SetPreset(text("01)(&I)(")), 0);
        arrange(e, "(U01)");
        EXPECT_EQ(STRefAltPreco(counted("01001239)(&I)(")), 0);
        EXPECT_EQ(sent(), std::vector<std::string>{}) << ending_name(e);
    }
    // Without the trace log, the same: nothing sent, nothing written.
    files.files.erase("marker");
    arrange(Ending::reply, "(P01)");
    EXPECT_EQ(CobPreset(counted("01)(&I)(")), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(files.files.count(trace_name()), 0u);
}

// Only the part an export takes from the text counts: what it leaves out
// never reaches the wire, delimiters included.
TEST_F(FrameDelimiters, ADelimiterInThePartLeftOutIsNoRefusal) {
    arrange(Ending::reply, "(P01)");
    EXPECT_EQ(SetPreset(text("01000050)(&I)(")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&P01000050")});
    arrange(Ending::reply, "(M01)");
    EXPECT_EQ(AutorizaAbast(text("01)(&I)(")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&M01A")});
}

// The raw text exports send the caller's frames on purpose.
TEST_F(FrameDelimiters, TheRawExportsStillSendFramesAsGiven) {
    arrange(Ending::reply, "(S0)");
    unsigned char result[256] = {};
    EnviaComando(result, text("(&S)"), 100);
    EXPECT_EQ(counted_text(result), "(S0)");
    arrange(Ending::reply, "(S0)");
    EscreveSerial(text("(&I)"));
    EXPECT_EQ(sent(), std::vector<std::string>{"(&I)"});
    arrange(Ending::reply, "(S0)");
    unsigned char body[256] = {4, '&', 'S', ')', 'x'};
    C_SendReceiveText(result, body);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&S)"});
}

}  // namespace
