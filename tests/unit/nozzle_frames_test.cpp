// The nozzle commands' frames and echoes as the protocol code gives them,
// and the way the forecourt server uses them: the frame sent through the
// raw exchange EnviaComando with the export's time-out, its reply read with
// read_echo. That way must put on the wire exactly what the named export
// puts there, wait exactly as long, and come to the export's code for every
// way an exchange ends; and it tells a refusal for an unknown reason apart
// from silence, which the export's code cannot.
#include "protocol/nozzle_frames.h"
#include "command_fixture.h"
#include "protocol/codecs.h"

using namespace vn;
using namespace vn::testing;
using protocol::Echo;
using protocol::EchoKind;

namespace {

TEST(NozzleFrames, FramesAreTheHeadTheFieldsAndTheChecksum) {
    const struct {
        const protocol::NozzleCommand& command;
        std::string fields;
        std::string frame;
    } cases[] = {
        {protocol::kNozzleMode, protocol::mode_fields("01", 'A'), "(&M01A15)"},
        {protocol::kNozzleMode, protocol::mode_fields("0A", 'S'), "(&M0AS37)"},
        {protocol::kNozzlePrice, protocol::price_fields("01", "5799"), "(&U010057991A)"},
        {protocol::kNozzlePreset, protocol::preset_fields("03", "0012,5"), "(&P030012,5FD)"},
    };
    for (const auto& c : cases) EXPECT_EQ(protocol::nozzle_frame(c.command, c.fields), c.frame) << c.fields;
    // A delimiter in the fields would end the frame early and open another.
    for (const char* fields : {"01)(&I)(", "0(A", "01A)"})
        EXPECT_EQ(protocol::nozzle_frame(protocol::kNozzleMode, fields), std::nullopt) << fields;
}

TEST(NozzleFrames, TheEchoTellsAcknowledgementRefusalAndReasonFromAnythingElse) {
    const struct {
        std::string reply;
        EchoKind kind;
        char reason;
        unsigned code;
    } cases[] = {
        {"(M01)", EchoKind::acknowledged, '\0', 1},
        {"(U?b)", EchoKind::refused, 'b', 2},
        {"(P?m)", EchoKind::refused, 'm', 3},
        {"(M?t)", EchoKind::refused, 't', 4},
        {"(M?r)", EchoKind::refused, 'r', 5},
        {"(M?x)", EchoKind::refused, 'x', 0},  // refused, for a reason the codes do not name
        {"(M?B)", EchoKind::refused, 'B', 0},  // reasons are case-sensitive
        {std::string("(M?\0)", 5), EchoKind::refused, '\0', 0},
        {"(M02)", EchoKind::other, '\0', 0},  // another nozzle's echo
        {"(M01)(", EchoKind::other, '\0', 0},
        {"(M1)", EchoKind::other, '\0', 0},
        {"", EchoKind::other, '\0', 0},  // serial silence
        {"SEM RESPOSTA", EchoKind::other, '\0', 0},
        {"FALHA ENVIO", EchoKind::other, '\0', 0},
        {"DESCONECTADO", EchoKind::other, '\0', 0},
    };
    for (const auto& c : cases) {
        const Echo e = protocol::read_echo(c.reply, "01");
        EXPECT_EQ(e.kind, c.kind) << c.reply;
        EXPECT_EQ(e.reason, c.reason) << c.reply;
        EXPECT_EQ(protocol::echo_code(e), c.code) << c.reply;
    }
}

// The named export and the server's way, side by side on the same endings.
class RawWayOfTheNozzleCommands : public CommandTest {
public:
    struct Way {
        const char* name;
        char letter;  // of the echo
        std::string frame;
        std::uint32_t timeout_ms;
        unsigned (*named)(CommandTest&);
    };

    // What one way of sending left: the frames, the wait after the send, and
    // the code.
    struct Seen {
        std::vector<std::string> wire;
        std::uint32_t waited;
        unsigned code;
        Echo echo;
    };

    Seen named(const Way& w, const EchoCase& c) {
        arrange(c.ending, c.reply);
        const unsigned code = w.named(*this);
        return {sent(), waited_after_send(), code, {}};
    }
    Seen raw(const Way& w, const EchoCase& c) {
        arrange(c.ending, c.reply);
        unsigned char result[256] = {};
        EnviaComando(result, text(w.frame), static_cast<int>(w.timeout_ms));
        const Echo echo = protocol::read_echo(counted_text(result), "01");
        return {sent(), waited_after_send(), protocol::echo_code(echo), echo};
    }
};

TEST_F(RawWayOfTheNozzleCommands, SendsTheNamedExportsBytesWaitsAsLongAndComesToItsCode) {
    const auto fields = [](const std::optional<std::string>& part,
                           std::string (*f)(std::string_view, std::string_view)) { return f("01", part.value()); };
    const Way ways[] = {
        {"AutorizaAbast", 'M', *protocol::nozzle_frame(protocol::kNozzleMode, protocol::mode_fields("01", 'A')),
         protocol::kNozzleMode.timeout_ms, [](CommandTest& t) -> unsigned { return AutorizaAbast(t.text("01")); }},
        {"BloqueiaBico", 'M', *protocol::nozzle_frame(protocol::kNozzleMode, protocol::mode_fields("01", 'B')),
         protocol::kNozzleMode.timeout_ms, [](CommandTest& t) -> unsigned { return BloqueiaBico(t.text("01")); }},
        {"AutoLibera", 'M', *protocol::nozzle_frame(protocol::kNozzleMode, protocol::mode_fields("01", 'L')),
         protocol::kNozzleMode.timeout_ms, [](CommandTest& t) -> unsigned { return AutoLibera(t.text("01")); }},
        {"ParaBomba", 'M', *protocol::nozzle_frame(protocol::kNozzleMode, protocol::mode_fields("01", 'S')),
         protocol::kNozzleMode.timeout_ms, [](CommandTest& t) -> unsigned { return ParaBomba(t.text("01")); }},
        {"AlteraPreco", 'U',
         *protocol::nozzle_frame(protocol::kNozzlePrice,
                                 fields(protocol::price_digits(3, 5.799), protocol::price_fields)),
         protocol::kNozzlePrice.timeout_ms,
         [](CommandTest& t) -> unsigned { return AlteraPreco(t.text("01"), 5.799, 3); }},
        {"Preset", 'P',
         *protocol::nozzle_frame(protocol::kNozzlePreset,
                                 fields(protocol::preset_characters(12.5), protocol::preset_fields)),
         protocol::kNozzlePreset.timeout_ms, [](CommandTest& t) -> unsigned { return Preset(t.text("01"), 12.5); }},
    };
    // The frames as the controller's log shows them.
    EXPECT_EQ(ways[0].frame, "(&M01A15)");
    EXPECT_EQ(ways[4].frame, "(&U010057991A)");
    EXPECT_EQ(ways[5].frame, "(&P010012,5FB)");
    for (const Way& w : ways) {
        for (const EchoCase& c : echo_cases(w.letter)) {
            SCOPED_TRACE(std::string(w.name) + ", " + describe(c));
            const Seen n = named(w, c), r = raw(w, c);
            EXPECT_EQ(r.wire, n.wire);
            EXPECT_EQ(r.wire, on_wire(c.ending, w.frame));
            EXPECT_EQ(r.waited, n.waited);
            EXPECT_EQ(r.code, n.code);
            EXPECT_EQ(n.code, c.code);
        }
        // Only the raw way tells an unknown reason from silence.
        const Seen refused = raw(w, EchoCase{Ending::reply, std::string("(") + w.letter + "?x)", 0, false});
        EXPECT_EQ(refused.echo.kind, EchoKind::refused) << w.name;
        EXPECT_EQ(refused.echo.reason, 'x') << w.name;
        const Seen silent = raw(w, EchoCase{Ending::silence, "", 0, false});
        EXPECT_EQ(silent.echo.kind, EchoKind::other) << w.name;
    }
}

}  // namespace
