// The nozzle mode, price, preset and price-per-litre exports in the DLL, on
// the COM port and on TCP: a sample of every flavour through the stack
// check (doubles pushed as two words, a double result taken from the FPU),
// 8-bit results read in their low byte only, caller bytes and records
// compared byte by byte with guard bytes after them, LibString variables
// kept or replaced, and what went over the link checked at the simulator.
#include <clocale>
#include <cstring>

#include "harness.h"

using wt::arg;
using wt::Buffer;
using wt::call;
using wt::call_double;
using wt::counted;
using wt::kGuard;
using wt::lib_text;
using wt::low;
using wt::Sim;

namespace {

// A double argument as the two stack words it takes, low word first.
std::vector<std::uint32_t> words(double d) {
    std::uint32_t w[2];
    std::memcpy(w, &d, sizeof w);
    return {w[0], w[1]};
}
std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WineCommands : public wt::LinkTest {
protected:
    static std::string nozzle1() { return Sim::get().cmd("nozzle 1").front(); }
    static bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }
};

TEST_P(WineCommands, ModeFlavours) {
    wt::Text n01("01"), n1("1"), b("B"), a("a");
    EXPECT_EQ(low(call("AutorizaAbast", {n01.a()})), 1u);
    EXPECT_TRUE(has(nozzle1(), " mode=A")) << nozzle1();
    Sim::get().cmd("refuse mode b");
    EXPECT_EQ(low(call("BloqueiaBico", {n01.a()})), 2u);
    Sim::get().cmd("refuse mode x");  // a reason the library does not know: not done
    EXPECT_EQ(low(call("SetBloqueiaBico", {n01.a()})), 0u);
    EXPECT_EQ(low(call("SetBloqueiaBico", {n01.a()})), 1u);

    unsigned char code[2] = {kGuard, kGuard};
    Sim::get().cmd("refuse mode r");
    call("RefParaBomba", {n01.a(), arg(code)});
    EXPECT_EQ(code[0], 5);
    EXPECT_EQ(code[1], kGuard);
    call("RefAutoLibera", {n01.a(), arg(code)});
    EXPECT_EQ(code[0], 1);

    // The caller's constant is kept when acknowledged, and replaced (never
    // released) otherwise.
    wt::Text var_text("01xyz");
    LibString var = var_text.ptr;
    call("VBSetAutoLibera", {arg(&var)});
    EXPECT_EQ(var, var_text.ptr);
    Sim::get().cmd("refuse mode m");
    call("VBSetAutorizaAbast", {arg(&var)});
    EXPECT_EQ(lib_text(var), "00");
    EXPECT_EQ(var_text.buf.ref_count, -1);
    EXPECT_EQ(lib_text(var_text.ptr), "01xyz");
    // Now the library's own "00": sent as the nozzle code, which the station
    // does not know (no answer), and replaced by a new "00".
    call("VBSetBloqueiaBico", {arg(&var)});
    EXPECT_EQ(lib_text(var), "00");

    // 32-bit results; wrong texts send nothing.
    EXPECT_EQ(call("VB_AutPump", {n01.a()}), 1u);
    EXPECT_EQ(call("VB_BlockPump", {n1.a()}), 0u);
    EXPECT_EQ(call("VB_SetState", {n01.a(), a.a()}), 0u);
    EXPECT_EQ(call("VB_SetState", {n01.a(), b.a()}), 1u);
    EXPECT_EQ(call("VB_FreePump", {n01.a()}), 1u);
    EXPECT_EQ(Sim::get().frames(),
              on_link({"(&M01A15)", "(&M01B16)", "(&M01B16)", "(&M01B16)", "(&M01S27)", "(&M01L20)", "(&M01L20)",
                       "(&M01A15)", "(&M00B15)", "(&M01A15)", "(&M01B16)", "(&M01L20)"}));
}

TEST_P(WineCommands, PriceFlavours) {
    wt::Text n01("01"), one("011239"), digits("1239"), two("01AB4321"), n0a("0A");
    EXPECT_EQ(
        low(call("AlteraPreco", std::vector<std::uint32_t>{n01.a()} + words(1.239) + std::vector<std::uint32_t>{3})),
        1u);
    EXPECT_TRUE(has(nozzle1(), " price=1239 ")) << nozzle1();
    // Only the low byte of the decimals counts; a price that does not fit
    // goes nowhere.
    EXPECT_EQ(low(call("SetPrice", std::vector<std::uint32_t>{0x10A} + words(4.5) + std::vector<std::uint32_t>{0x302})),
              1u);
    EXPECT_EQ(low(call("SetPrice", std::vector<std::uint32_t>{1} + words(12.5) + std::vector<std::uint32_t>{3})), 0u);
    unsigned char code[2] = {kGuard, kGuard};
    Sim::get().cmd("refuse price t");
    call("RefAltPreco", std::vector<std::uint32_t>{n01.a()} + words(2) + std::vector<std::uint32_t>{3, arg(code)});
    EXPECT_EQ(code[0], 4);
    EXPECT_EQ(code[1], kGuard);
    EXPECT_EQ(low(call("SetAlteraPreco", {one.a()})), 1u);
    Buffer<256> cob("014321");
    EXPECT_EQ(low(call("CobAlteraPreco", {cob.a()})), 1u);
    Buffer<256> st("01005555");
    EXPECT_EQ(call("STRefAltPreco", {st.a()}), 1u);
    EXPECT_EQ(call("VB_SetPrice", {n01.a(), digits.a()}), 1u);
    EXPECT_EQ(call("VB_SetPrice", {n0a.a(), one.a()}), 0u);  // six digits: nothing sent
    EXPECT_EQ(call("VB_SetPrice2", {two.a()}), 1u);
    EXPECT_TRUE(has(nozzle1(), " price=4321 field=AB ")) << nozzle1();
    // Four decimals: the four digits are the fraction's. What four digits
    // cannot carry is not sent.
    const auto alter = [&](double price, std::uint32_t decimals) {
        return low(call("AlteraPreco",
                        std::vector<std::uint32_t>{n01.a()} + words(price) + std::vector<std::uint32_t>{decimals}));
    };
    EXPECT_EQ(alter(0.1234, 4), 1u);
    EXPECT_TRUE(has(nozzle1(), " price=1234 ")) << nozzle1();
    EXPECT_EQ(alter(0, 4), 1u);
    EXPECT_EQ(alter(9.999, 3), 1u);
    EXPECT_EQ(alter(0.00005, 4), 1u);  // never the exponent form
    EXPECT_EQ(alter(10, 3), 0u);
    EXPECT_EQ(alter(1.5, 4), 0u);
    EXPECT_EQ(alter(1, 5), 0u);
    EXPECT_EQ(alter(-1.5, 2), 0u);
    EXPECT_EQ(Sim::get().frames(), on_link({"(&U010012390B)", "(&U0A00045015)", "(&U01002000FE)", "(&U010012390B)",
                                            "(&U0100432106)", "(&U0100555510)", "(&U010012390B)", "(&U01AB432129)",
                                            "(&U0100123406)", "(&U01000000FC)", "(&U0100999920)", "(&U01000000FC)"}));
}

TEST_P(WineCommands, PresetFlavours) {
    wt::Text n01("01"), one("01000050"), value("000077"), tag("ABCDEF0123456789");
    EXPECT_EQ(low(call("Preset", std::vector<std::uint32_t>{n01.a()} + words(12.5))), 1u);
    EXPECT_TRUE(has(nozzle1(), " preset=0012,5 ")) << nozzle1();
    EXPECT_EQ(low(call("Preset", std::vector<std::uint32_t>{n01.a()} + words(1234567))), 0u);  // not sent
    unsigned char code[2] = {kGuard, kGuard};
    Sim::get().cmd("refuse preset b");
    call("RefPreset", std::vector<std::uint32_t>{n01.a()} + words(50) + std::vector<std::uint32_t>{arg(code)});
    EXPECT_EQ(code[0], 2);
    EXPECT_EQ(code[1], kGuard);
    EXPECT_EQ(low(call("SetPreset", {one.a()})), 1u);
    Buffer<256> cob("01000060");
    EXPECT_EQ(low(call("CobPreset", {cob.a()})), 1u);
    EXPECT_EQ(call("VB_PresetPump", {n01.a(), value.a()}), 1u);
    EXPECT_TRUE(has(nozzle1(), " preset=000077 ")) << nozzle1();
    // Only the low byte of each flag counts.
    EXPECT_EQ(low(call("PresetId", {n01.a(), tag.a(), 0x100, 0x101, 50, 7})), 1u);
    // Values the six characters cannot carry exactly are not sent.
    for (double v : {-5.0, 12345.67, 123456.5, 0.00001}) {
        EXPECT_EQ(low(call("Preset", std::vector<std::uint32_t>{n01.a()} + words(v))), 0u) << v;
        call("RefPreset", std::vector<std::uint32_t>{n01.a()} + words(v) + std::vector<std::uint32_t>{arg(code)});
        EXPECT_EQ(code[0], 0) << v;
    }
    EXPECT_EQ(low(call("PresetId", {n01.a(), tag.a(), 1, 1, static_cast<std::uint32_t>(-5), 7})), 0u);
    EXPECT_EQ(low(call("PresetId", {n01.a(), tag.a(), 1, 1, 1000000, 7})), 0u);
    EXPECT_EQ(Sim::get().frames(), on_link({"(&P010012,5FB)", "(&P01000050FC)", "(&P01000050FC)", "(&P01000060FD)",
                                            "(&P0100007705)", "(?F01PABCDEF0123456789FS00005007000000007D)"}));
}

TEST_P(WineCommands, PricePerLitreFlavours) {
    wt::Text n01("01"), n012("012"), digits("1234");
    EXPECT_EQ(call_double("LePPL", n01.a()), 4001.0);  // the simulator's price
    EXPECT_EQ(call_double("LePPL2", 1), 4001.0);
    EXPECT_EQ(call("FOX_GravaPPL", {n01.a(), digits.a()}), 1u);
    EXPECT_EQ(call("FOX_GravaPPL", {n012.a(), digits.a()}), 0u);  // the station does not know nozzle 012
    EXPECT_EQ(call("FOX_LePPL", {n01.a()}), 1234u);

    Buffer<5> ref;
    call("RefLePPL", {n01.a(), ref.a(), 0x104});  // capacity: the low byte, 4
    EXPECT_EQ(counted(ref.b), "1234");
    EXPECT_TRUE(ref.guards_intact());
    Buffer<3> cob("01");
    EXPECT_EQ(low(call("CobLePPL", {cob.a(), 2})), 1u);
    EXPECT_EQ(counted(cob.b), "12");
    EXPECT_TRUE(cob.guards_intact());
    Buffer<5> vb("01");
    call("VBLePPL", {vb.a(), 4});
    EXPECT_EQ(counted(vb.b), "1234");
    EXPECT_TRUE(vb.guards_intact());
    // The capacity bounds what is written back, not the nozzle sent.
    Buffer<3> cob1("01");
    EXPECT_EQ(low(call("CobLePPL", {cob1.a(), 1})), 1u);
    EXPECT_EQ(counted(cob1.b), "1");
    EXPECT_EQ(cob1.b[2], '1');  // the nozzle's second character, past the result
    EXPECT_TRUE(cob1.guards_intact());
    Buffer<3> vb1("01");
    call("VBLePPL", {vb1.a(), 1});
    EXPECT_EQ(counted(vb1.b), "1");
    EXPECT_TRUE(vb1.guards_intact());

    // PriceRecord: counted strings at offsets 0 (room 2) and 3 (room 4).
    Buffer<8> rec;
    call("LeStructPPL", {rec.a(), n01.a()});
    const unsigned char expected[8] = {2, '0', '1', 4, '1', '2', '3', '4'};
    EXPECT_EQ(std::memcmp(rec.b, expected, 8), 0);
    EXPECT_TRUE(rec.guards_intact());

    wt::Text var_text("015678");
    LibString var = var_text.ptr;
    call("VBSetPPL", {arg(&var)});
    EXPECT_EQ(lib_text(var), "(U01)");
    EXPECT_EQ(var_text.buf.ref_count, -1);
    EXPECT_EQ(call_double("LePPL", n01.a()), 5678.0);
    EXPECT_EQ(Sim::get().frames(), on_link({"(&T01U30)", "(&T01U30)", "(&U0100123406)", "(&U01200123438)", "(&T01U30)",
                                            "(&T01U30)", "(&T01U30)", "(&T01U30)", "(&T01U30)", "(&T01U30)",
                                            "(&T01U30)", "(&U0100567816)", "(&T01U30)"}));
}

TEST_P(WineCommands, SilenceReachesEachFormAsItsFailureValue) {
    Sim::get().cmd("silent on");
    wt::Text n01("01");
    EXPECT_EQ(low(call("AutorizaAbast", {n01.a()})), 0u);
    EXPECT_EQ(call_double("LePPL", n01.a()), -1.0);
    Buffer<8> rec;
    call("LeStructPPL", {rec.a(), n01.a()});
    // "99" and the first four characters of the reply word, or an empty
    // field for serial silence.
    EXPECT_EQ(counted(rec.b), "99");
    EXPECT_EQ(counted(rec.b + 3), tcp() ? "SEM " : "");
    EXPECT_TRUE(rec.guards_intact());
    wt::Text var_text("011239");
    LibString var = var_text.ptr;
    call("VBSetPPL", {arg(&var)});
    EXPECT_EQ(lib_text(var), tcp() ? "SEM RESPOSTA" : "");
}

TEST_P(WineCommands, ConversionsIgnoreTheProcessLocale) {
    wt::Text n01("01");
    for (const char* locale : {"German_Germany.1252", "English_United States.1252"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;  // not known to this runtime
        SCOPED_TRACE(locale);
        Sim::get().cmd("clear");
        EXPECT_EQ(low(call("Preset", std::vector<std::uint32_t>{n01.a()} + words(12.5))), 1u);
        EXPECT_EQ(low(call("AlteraPreco",
                           std::vector<std::uint32_t>{n01.a()} + words(1.239) + std::vector<std::uint32_t>{3})),
                  1u);
        EXPECT_EQ(Sim::get().frames(), on_link({"(&P010012,5FB)", "(&U010012390B)"}));
    }
    std::setlocale(LC_ALL, "C");
}

INSTANTIATE_TEST_SUITE_P(Links, WineCommands, ::testing::Values("com", "tcp"));

}  // namespace
