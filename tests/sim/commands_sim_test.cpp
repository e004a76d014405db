// The nozzle mode, price, preset and price-per-litre exports against the
// simulator over a real pseudo-terminal and real TCP: one path per family
// on each link, with the frames checked where they arrived and the
// station's state read back over its control channel.
#include "sim_fixture.h"

#include "boundary/lib_string.h"

namespace {

using namespace simtest;

class CommandsSim : public LinkSimTest<CommandsSim> {
public:
    static constexpr const char* kFolder = "vn-cmd-sim";
    static constexpr int kCom = 6;

protected:
    // The station's line for nozzle position 1.
    static std::string nozzle1() { return ctl().cmd("nozzle 1").front(); }
    static bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }
    static LibString text(VeltranovaConstTextBuf& buf, const std::string& s) {
        return VeltranovaConstText(&buf, s.data(), static_cast<int>(s.size()));
    }
};

TEST_P(CommandsSim, ModesAreTakenAndRefusalsReported) {
    VeltranovaConstTextBuf b, m;
    EXPECT_EQ(AutorizaAbast(text(b, "01")), 1);
    EXPECT_TRUE(has(nozzle1(), " mode=A")) << nozzle1();
    ctl().cmd("refuse mode t");
    unsigned char code = 0;
    RefBloqueiaBico(text(b, "01"), &code);
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(has(nozzle1(), " mode=A")) << nozzle1();  // refused: not taken
    // A refusal for a reason the library does not know is no success.
    ctl().cmd("refuse mode q");
    EXPECT_EQ(SetBloqueiaBico(text(b, "01")), 0);
    EXPECT_EQ(VB_SetState(text(b, "01"), text(m, "B")), 1);
    EXPECT_TRUE(has(nozzle1(), " mode=B")) << nozzle1();
    EXPECT_EQ(frames(4),
              (std::vector<std::string>{rx("(&M01A15)"), rx("(&M01B16)"), rx("(&M01B16)"), rx("(&M01B16)")}));
}

TEST_P(CommandsSim, PriceChangeIsReadBack) {
    VeltranovaConstTextBuf b;
    EXPECT_EQ(AlteraPreco(text(b, "01"), 1.239, 3), 1);
    EXPECT_TRUE(has(nozzle1(), " price=1239 ")) << nozzle1();
    EXPECT_EQ(LePPL(text(b, "01")), 1239.0);
    // A price that four digits cannot carry never reaches the station.
    EXPECT_EQ(SetPrice(1, 12.5, 3), 0);
    ctl().cmd("refuse price r");
    EXPECT_EQ(CobAlteraPreco(reinterpret_cast<const unsigned char*>("\x06"
                                                                    "014321")),
              5);
    EXPECT_TRUE(has(nozzle1(), " price=1239 ")) << nozzle1();
    EXPECT_EQ(frames(3), (std::vector<std::string>{rx("(&U010012390B)"), rx("(&T01U30)"), rx("(&U0100432106)")}));
}

TEST_P(CommandsSim, PresetCarriesItsCharacters) {
    VeltranovaConstTextBuf b, tag;
    EXPECT_EQ(Preset(text(b, "01"), 12.5), 1);
    EXPECT_TRUE(has(nozzle1(), " preset=0012,5 ")) << nozzle1();
    EXPECT_EQ(VB_PresetPump(text(b, "01"), text(tag, "000050")), 1);
    EXPECT_TRUE(has(nozzle1(), " preset=000050 ")) << nozzle1();
    EXPECT_EQ(PresetId(text(b, "01"), text(tag, "ABCDEF0123456789"), 1, 0, 50, 7), 1);
    ctl().cmd("refuse preset m");
    EXPECT_EQ(SetPreset(text(b, "01000070")), 0);
    EXPECT_EQ(frames(4),
              (std::vector<std::string>{rx("(&P010012,5FB)"), rx("(&P01000050FC)"),
                                        rx("(?F01PABCDEF0123456789CN000050070000000075)"), rx("(&P01000070FE)")}));
}

TEST_P(CommandsSim, PricePerLitreWrittenAndReadInEveryForm) {
    VeltranovaConstTextBuf b, d;
    EXPECT_EQ(FOX_GravaPPL(text(b, "01"), text(d, "4321")), 1);
    PriceRecord rec;
    LeStructPPL(&rec, text(b, "01"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec), sizeof rec), std::string("\x02"
                                                                                        "01\x04"
                                                                                        "4321"));
    EXPECT_EQ(FOX_LePPL(text(b, "01")), 4321);
    unsigned char buf[8] = {2, '0', '1'};
    EXPECT_EQ(CobLePPL(buf, 4), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), 5),
              "\x04"
              "4321");
    LibString var = vn::libstr::make("015678");
    VBSetPPL(&var);
    EXPECT_EQ(vn::libstr::read(var), "(U01)");
    vn::libstr::release(var);
    EXPECT_EQ(LePPL2(1), 5678.0);
    EXPECT_EQ(frames(6).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Links, CommandsSim, ::testing::Values("pty", "tcp"));

}  // namespace
