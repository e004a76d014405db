// The nozzle mode, price, preset and price-per-litre exports against the
// simulator over a real pseudo-terminal and real TCP: one path per family
// on each link, with the frames checked where they arrived and the
// station's state read back over its control channel.
#include "sim_client.h"

#include <cstdlib>
#include <filesystem>

#include "boundary/lib_string.h"
#include "core/library.h"
#include "veltranova.h"

namespace {

using namespace simtest;
namespace fs = std::filesystem;

class CommandsSim : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / ("vn-cmd-sim-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        sim_ = new SimProcess({"--tcp", "0", "--pty", "--pty-link", (*dir_ / "com6").string(), "--control", "0"});
        ctl_ = new Control(sim_->control_port);
        vn::Library::load({(*dir_ / "debugdll.log").string(), (*dir_ / "veltranovadll").string(), dir_->string()});
    }
    static void TearDownTestSuite() {
        vn::Library::unload();
        delete ctl_;
        delete sim_;
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_->ready());
        EXPECT_EQ(ctl_->cmd("reset").back(), "ok");
        FechaSocket();
        FechaSerial();
        if (tcp())
            ASSERT_EQ(InicializaSocket2("127.0.0.1", sim_->tcp_port), 1);
        else
            ASSERT_EQ(InicializaSerial(6), 1);
        ctl_->cmd("clear");
    }
    void TearDown() override {
        FechaSocket();
        FechaSerial();
    }

    bool tcp() const { return std::string(GetParam()) == "tcp"; }
    // A frame as the simulator reports it.
    std::string rx(const std::string& frame) const { return std::string("rx ") + (tcp() ? "tcp " : "pty ") + frame; }
    static std::vector<std::string> frames(std::size_t n) { return ctl_->frames(n); }
    // The station's line for nozzle position 1.
    static std::string nozzle1() { return ctl_->cmd("nozzle 1").front(); }
    static bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }
    static LibString text(VeltranovaConstTextBuf& buf, const std::string& s) {
        return VeltranovaConstText(&buf, s.data(), static_cast<int>(s.size()));
    }

    static fs::path* dir_;
    static SimProcess* sim_;
    static Control* ctl_;
};

fs::path* CommandsSim::dir_ = nullptr;
SimProcess* CommandsSim::sim_ = nullptr;
Control* CommandsSim::ctl_ = nullptr;

TEST_P(CommandsSim, ModesAreTakenAndRefusalsReported) {
    VeltranovaConstTextBuf b, m;
    EXPECT_EQ(AutorizaAbast(text(b, "01")), 1);
    EXPECT_TRUE(has(nozzle1(), " mode=A")) << nozzle1();
    ctl_->cmd("refuse mode t");
    unsigned char code = 0;
    RefBloqueiaBico(text(b, "01"), &code);
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(has(nozzle1(), " mode=A")) << nozzle1();  // refused: not taken
    // A refusal for a reason the library does not know is no success.
    ctl_->cmd("refuse mode q");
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
    ctl_->cmd("refuse price r");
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
    ctl_->cmd("refuse preset m");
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
