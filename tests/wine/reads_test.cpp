// The status, display and totalizer reads in the DLL, on the COM port and
// on TCP: every flavour through the stack check, records compared byte by
// byte at their offsets, guard bytes after every caller buffer, 32-bit
// results in full, and what went over the link checked at the simulator.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "harness.h"

using wt::arg;
using wt::Buffer;
using wt::call;
using wt::counted;
using wt::kGuard;
using wt::lib_text;
using wt::Sim;

namespace {

double double_at(const unsigned char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

class WineReads : public wt::LinkTest {
protected:
    void clear() { Sim::get().cmd("clear"); }
};

TEST_P(WineReads, StatusInEveryFlavour) {
    Sim::get().cmd("state 1 A");
    Sim::get().cmd("state 2 B");
    Sim::get().cmd("state 48 E");
    const std::string reply = "(SAB" + std::string(45, 'L') + "E)";
    clear();

    Buffer<48> states, fid;
    call("LeStatus", {states.a()});
    call("LeStatusFid", {fid.a()});
    for (Buffer<48>* s : {&states, &fid}) {
        EXPECT_EQ(s->b[0], 4);
        EXPECT_EQ(s->b[1], 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s->b) + 2, 45), std::string(45, '\0'));
        EXPECT_EQ(s->b[47], 6);
        EXPECT_TRUE(s->guards_intact());
    }

    // 48 counted strings of capacity 20, 21 bytes apart.
    Buffer<1008> names;
    call("LeStatusVB", {names.a()});
    EXPECT_EQ(counted(names.b + 0), "Abastecendo");
    EXPECT_EQ(counted(names.b + 21), "Bloqueada");
    EXPECT_EQ(counted(names.b + 2 * 21), "Livre");
    EXPECT_EQ(counted(names.b + 47 * 21), "SolicitaLib");
    EXPECT_TRUE(names.guards_intact());

    Buffer<256> st2;
    Buffer<101> st, fox;
    call("LeStStatus2", {st2.a()});
    call("LeStStatus", {st.a()});
    call("FOX_ReadState", {fox.a()});
    EXPECT_EQ(counted(st2.b), reply);
    EXPECT_EQ(st2.b[52], kGuard);  // nothing after the text
    EXPECT_EQ(counted(st.b), reply);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(st.b) + 52, 49), std::string(49, '\0'));  // all 101 bytes
    EXPECT_EQ(counted(fox.b), reply);
    EXPECT_EQ(fox.b[52], kGuard);
    EXPECT_TRUE(st2.guards_intact() && st.guards_intact() && fox.guards_intact());

    // A text of the caller's own in the variable: replaced, never freed.
    wt::Text mine("mine");
    LibString var = mine.ptr;
    EXPECT_EQ(call("VB_ReadState", {arg(&var)}), 1u);
    EXPECT_EQ(lib_text(var), reply);
    EXPECT_EQ(mine.buf.ref_count, -1);
    const char* pb = reinterpret_cast<const char*>(call("PB_ReadState"));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(std::string(pb), reply);
    EXPECT_EQ(Sim::get().frames(), on_link({"(&S)", "(&S79)", "(&S)", "(&S)", "(&S)", "(&S)", "(&S)", "(&S)"}));

    // A reply of another length: 0 in all 32 bits and the empty text.
    Sim::get().cmd("reply (S" + std::string(32, 'L') + ")");
    EXPECT_EQ(call("VB_ReadState", {arg(&var)}), 0u);
    EXPECT_EQ(var, nullptr);
}

TEST_P(WineReads, StatusOfASilentController) {
    Sim::get().cmd("silent on");
    Buffer<48> fid;
    call("LeStatusFid", {fid.a()});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fid.b), 48), std::string(48, tcp() ? 2 : 6));
    Buffer<101> fox;
    call("FOX_ReadState", {fox.a()});
    EXPECT_EQ(counted(fox.b), tcp() ? "SEM RESPOSTA" : "");
    EXPECT_TRUE(fid.guards_intact() && fox.guards_intact());
}

// Every position fuelling: all 48 groups of the 386-character reply are
// decoded, the last ones too.
TEST_P(WineReads, TheDisplayDecodesAllFortyEightGroups) {
    for (int n = 1; n <= 48; ++n)
        Sim::get().cmd("nozzle " + std::to_string(n) + " state=A display=" + std::to_string(n * 1000 + n));
    clear();
    Buffer<528> d;
    call("LeVisualizacao", {d.a()});
    for (int i = 0; i < 48; ++i) {
        char code[3];
        std::snprintf(code, sizeof code, "%02X", i + 1);
        EXPECT_DOUBLE_EQ(double_at(d.b + 8 * i), ((i + 1) * 1000 + (i + 1)) / 100.0) << i;
        EXPECT_EQ(counted(d.b + 384 + 3 * i), code) << i;
    }
    EXPECT_TRUE(d.guards_intact());
}

TEST_P(WineReads, DisplayInEveryFlavour) {
    Sim::get().cmd("nozzle 3 state=A display=123456");
    Sim::get().cmd("nozzle 10 state=A display=250");
    const std::string reply =
        "(03123456"
        "0A000250)";
    clear();

    // DisplayRecord: 48 doubles from offset 0, 48 counted codes from 384.
    Buffer<528> d;
    call("LeVisualizacao", {d.a()});
    EXPECT_DOUBLE_EQ(double_at(d.b + 0), 1234.56);
    EXPECT_DOUBLE_EQ(double_at(d.b + 8), 2.5);
    for (std::size_t i = 2; i < 48; ++i) EXPECT_EQ(double_at(d.b + 8 * i), 0.0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.b) + 384, 9), std::string("\00203\0020A\00200", 9));
    for (std::size_t i = 2; i < 48; ++i) EXPECT_EQ(counted(d.b + 384 + 3 * i), "00") << i;
    EXPECT_TRUE(d.guards_intact());

    // VBOnLine: 48 text pointers from offset 0, 48 doubles from 192; the
    // second call releases the texts of the first.
    Buffer<576> vb;
    std::memset(vb.b, 0, 576);
    call("VBLeVisualizacao", {vb.a()});
    call("VBLeVisualizacao", {vb.a()});
    LibString codes[48];
    std::memcpy(codes, vb.b, sizeof codes);
    EXPECT_EQ(lib_text(codes[0]), "03");
    EXPECT_EQ(lib_text(codes[1]), "0A");
    EXPECT_EQ(lib_text(codes[47]), "00");
    EXPECT_DOUBLE_EQ(double_at(vb.b + 192), 1234.56);
    EXPECT_DOUBLE_EQ(double_at(vb.b + 200), 2.5);
    EXPECT_EQ(double_at(vb.b + 192 + 8 * 47), 0.0);
    EXPECT_TRUE(vb.guards_intact());

    Buffer<256> dest;
    Buffer<6> work;                                              // room for n = 5 characters
    call("STVisualizacao", {dest.a(), work.a(), 0xAB00u | 5u});  // only the low byte of n counts
    EXPECT_EQ(counted(work.b), reply.substr(0, 5));
    EXPECT_EQ(counted(dest.b), reply.substr(0, 5));
    EXPECT_TRUE(work.guards_intact());
    EXPECT_EQ(dest.b[6], kGuard);

    Buffer<251> cob;
    Buffer<256> get, get_id;
    call("CobLeVis", {cob.a()});
    call("GetVisualizacao", {get.a()});
    EXPECT_EQ(counted(cob.b), reply);
    EXPECT_EQ(counted(get.b), reply);
    EXPECT_TRUE(cob.guards_intact() && get.guards_intact());
    // The identification module's display, handed over undecoded: each
    // group carries the tag of its nozzle's identified preset (none here).
    call("GetVisualizacaoId", {get_id.a()});
    const std::string no_tag(16, '0');
    EXPECT_EQ(counted(get_id.b), "(03123456" + no_tag + "0A000250" + no_tag + ")");
    EXPECT_TRUE(get_id.guards_intact());
    EXPECT_EQ(Sim::get().frames(), on_link({"(&V)", "(&V)", "(&V)", "(&V)", "(&V)", "(&V)", "(?V95)"}));
}

TEST_P(WineReads, TotalizersInEveryFlavour) {
    Sim::get().cmd("nozzle 1 volume=123456 amount=789012 totals=short");
    Sim::get().cmd("nozzle 2 volume=123456 totals=long");
    clear();
    wt::Text n01("01"), n012("012"), n02("02"), n1("1"), kind_l("L");

    // TotalizerRecord: code at 0, filler 3-7, the double at 8. The kind is
    // an 8-bit argument: only the low byte counts.
    Buffer<16> rec;
    call("ConsultaEncerrante", {rec.a(), 0x4C00u | '$', n01.a()});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.b), 8), std::string("\00201\0\0\0\0\0", 8));
    EXPECT_DOUBLE_EQ(double_at(rec.b + 8), 7890.12);
    EXPECT_TRUE(rec.guards_intact());

    Buffer<256> text;
    call("GetEncerranteVolume", {text.a(), 0x300u | 1u});
    EXPECT_EQ(counted(text.b), "001234,56");
    EXPECT_EQ(text.b[10], kGuard);
    call("GetEncerranteValor", {text.a(), 1});
    EXPECT_EQ(counted(text.b), "007890,12");
    call("LeSTEncerrante", {text.a(), kind_l.a(), n01.a()});
    EXPECT_EQ(counted(text.b), "001234,56");
    call("GetEncerranteVolume", {text.a(), 2});
    EXPECT_EQ(counted(text.b), "00001234,56");
    EXPECT_TRUE(text.guards_intact());

    Buffer<6> ref;  // capacity 5
    call("RefEncerrante", {n01.a(), 'L', ref.a(), 5});
    EXPECT_EQ(counted(ref.b), "(01)0");
    EXPECT_TRUE(ref.guards_intact());

    // TotalizerQueryRecord: code at 0, kind at 3, digits at 5.
    Buffer<14> query;
    const unsigned char in[5] = {2, '0', '1', 0, 0};  // an empty kind asks for the volume
    std::memcpy(query.b, in, sizeof in);
    call("CobLeEnc", {query.a()});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.b), 14), std::string("\00201\1L\01000123456", 14));
    EXPECT_TRUE(query.guards_intact());

    // TotalizerTextRecord: code at 0, digits at 3.
    Buffer<12> text_rec;
    call("LeStructEncerrante", {text_rec.a(), kind_l.a(), n01.a()});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text_rec.b), 12), std::string("\00201\01000123456", 12));
    EXPECT_TRUE(text_rec.guards_intact());

    EXPECT_EQ(call("VB_ReadTotalsCash", {n01.a()}), 789012u);
    EXPECT_EQ(call("VB_ReadTotalsVolume", {n012.a()}), 123456u);
    EXPECT_EQ(call("VB_ReadTotalsCash", {n1.a()}), 0xFFFFFFFFu);     // -1, nothing sent
    EXPECT_EQ(call("VB_ReadTotalsVolume", {n02.a()}), 0xFFFFFFFFu);  // the long form

    Buffer<256> raw;
    call("GetEncerrante", {raw.a(), n02.a(), 'L'});
    EXPECT_EQ(counted(raw.b).substr(0, 15), "(TL020000123456");
    EXPECT_EQ(counted(raw.b).size(), 18u);
    EXPECT_TRUE(raw.guards_intact());

    EXPECT_EQ(Sim::get().frames(),
              on_link({"(&T01$FF)", "(&T01L27)", "(&T01$FF)", "(&T01L27)", "(&T02L28)", "(&T01L27)", "(&T01L27)",
                       "(&T01L27)", "(&T01$FF)", "(&T01L27)", "(&T02L28)", "(&T02L28)"}));
}

// The totalizer texts carry the library's decimal comma and totals read
// back from the reply's digits whatever locale the application has set.
TEST_P(WineReads, TotalizerTextsIgnoreTheApplicationsLocale) {
    Sim::get().cmd("nozzle 1 volume=123456");
    wt::Text n01("01");
    for (const char* locale : {"German_Germany.1252", "English_United States.1252"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;  // not known to this runtime
        SCOPED_TRACE(locale);
        Buffer<256> text;
        call("GetEncerranteVolume", {text.a(), 1});
        EXPECT_EQ(counted(text.b), "001234,56");
        Buffer<16> rec;
        call("ConsultaEncerrante", {rec.a(), 'L', n01.a()});
        EXPECT_DOUBLE_EQ(double_at(rec.b + 8), 1234.56);
    }
    std::setlocale(LC_ALL, "C");
}

INSTANTIATE_TEST_SUITE_P(Links, WineReads, ::testing::Values("com", "tcp"));

}  // namespace
