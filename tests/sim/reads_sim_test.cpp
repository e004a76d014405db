// The status, display and totalizer reads against the simulator over a
// real pseudo-terminal (COM7 here) and real TCP: what each family sends,
// checked at the simulator, and what it makes of the controller's answer.
#include "sim_fixture.h"

#include <cstring>

#include "boundary/lib_string.h"

namespace {

using namespace simtest;

// Each test sets the simulator's state over the control connection, then repeats the same reads on
// both links. That state outlives the clear in open(), so one setup serves both passes; the frame
// log starts anew, so frames() has to match only the current link's commands.
class ReadsSim : public SimSuite<ReadsSim> {
public:
    static constexpr const char* kFolder = "vn-reads-sim";
    static constexpr int kCom = 7;

protected:
    // Opens the link and forgets the frames received so far.
    static void open(const std::string& link) {
        // The previous pass's link goes first, and the log is cleared only once the new one is
        // open. A failed ASSERT_EQ leaves this helper, not the calling test.
        close_links();
        ASSERT_EQ(open_link(link == "tcp"), 1) << link;
        ctl().cmd("clear");
    }
    // An accepted command's answer ends with the line "ok", so a bad setup line fails here and not
    // later as a wrong reading.
    static void control(const std::string& line) { ASSERT_EQ(ctl().cmd(line).back(), "ok") << line; }
};

const char* const kLinks[] = {"pty", "tcp"};

TEST_F(ReadsSim, StatesOfEveryPositionOnBothLinks) {
    control("state 1 A");
    control("state 2 B");
    control("state 3 X");
    control("state 48 E");
    // The three letters set above, 44 untouched positions that answer L, and the last one: 3 + 44
    // + 1 = 48.
    const std::string letters = "ABX" + std::string(44, 'L') + "E";
    for (const std::string link : kLinks) {
        SCOPED_TRACE(link);
        open(link);
        unsigned char plain[48], fid[48];
        LeStatus(plain);
        LeStatusFid(fid);
        // One code per letter: A gives 4, B 5, X 2, E 6 and L 0.
        const unsigned char expected[48] = {4, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
        EXPECT_EQ(std::memcmp(plain, expected, 48), 0);
        EXPECT_EQ(std::memcmp(fid, expected, 48), 0);
        StatusNames names;
        LeStatusVB(&names);
        EXPECT_EQ(counted(names.Names[0]), "Abastecendo");
        EXPECT_EQ(counted(names.Names[2]), "Falha");
        EXPECT_EQ(counted(names.Names[47]), "SolicitaLib");
        LibString text = nullptr;
        EXPECT_EQ(VB_ReadState(&text), 1);
        EXPECT_EQ(vn::libstr::read(text), "(S" + letters + ")");
        vn::libstr::release(text);
        const std::string rx = "rx " + link + " ";
        // One frame per read, in call order. LeStatusFid alone adds a checksum, the low byte of
        // the sum of the characters after the parenthesis: & is 0x26 and S is 0x53, together 0x79.
        EXPECT_EQ(frames(4), (std::vector<std::string>{rx + "(&S)", rx + "(&S79)", rx + "(&S)", rx + "(&S)"}));
    }
}

TEST_F(ReadsSim, SilentControllerGivesEachLinksFailureState) {
    control("silent on");
    for (const std::string link : kLinks) {
        SCOPED_TRACE(link);
        open(link);
        unsigned char fid[48];
        const auto t0 = Clock::now();
        LeStatusFid(fid);
        const long took = ms_since(t0);
        // Serial silence is a failed reply (6); TCP's "SEM RESPOSTA" is not (2).
        EXPECT_EQ(std::string(reinterpret_cast<char*>(fid), 48), std::string(48, link == "tcp" ? 2 : 6));
        // 2 x 100 ms + 1000 ms is 1200 ms, less 5 ms of slack.
        EXPECT_GE(took, 1195);  // two drains and the 1000 ms time-out
        EXPECT_LT(took, 10000) << "hang detector";
        EXPECT_EQ(frames(1), std::vector<std::string>{"rx " + link + " (&S79)"}) << "sent once";
        unsigned char raw[101];
        LeStStatus(raw);
        EXPECT_EQ(counted(raw), link == "tcp" ? "SEM RESPOSTA" : "");
    }
}

TEST_F(ReadsSim, DisplayOfTheFuellingNozzlesOnBothLinks) {
    control("nozzle 10 state=A display=99");
    control("nozzle 3 state=A display=123456");
    for (const std::string link : kLinks) {
        SCOPED_TRACE(link);
        open(link);
        DisplayRecord d;
        // With this fill, an unused entry reads as "00" and 0.0 below only if the call itself
        // wrote it.
        std::memset(&d, 0xEE, sizeof d);
        LeVisualizacao(&d);
        // Entries follow the reply, which lists the positions in order.
        EXPECT_EQ(counted(d.Codes[0]), "03");
        EXPECT_DOUBLE_EQ(d.Values[0], 1234.56);
        // Codes are hexadecimal, so nozzle 10 is 0A. It was set up before nozzle 3 yet comes
        // second.
        EXPECT_EQ(counted(d.Codes[1]), "0A");
        EXPECT_DOUBLE_EQ(d.Values[1], 0.99);
        EXPECT_EQ(counted(d.Codes[2]), "00");
        EXPECT_EQ(d.Values[47], 0.0);
        unsigned char raw[256];
        GetVisualizacao(raw);
        EXPECT_EQ(counted(raw),
                  "(03123456"
                  "0A000099)");
        const std::string rx = "rx " + link + " ";
        EXPECT_EQ(frames(2), (std::vector<std::string>{rx + "(&V)", rx + "(&V)"}));
    }
}

TEST_F(ReadsSim, TotalizersInTheShortAndTheLongFormOnBothLinks) {
    control("nozzle 1 volume=123456 amount=789012 totals=short");
    control("nozzle 2 volume=123456 totals=long");
    VeltranovaConstTextBuf b1, b2;
    LibString n01 = VeltranovaConstText(&b1, "01", 2), n02 = VeltranovaConstText(&b2, "02", 2);
    for (const std::string link : kLinks) {
        SCOPED_TRACE(link);
        open(link);
        TotalizerRecord rec;
        ConsultaEncerrante(&rec, 'L', n01);
        EXPECT_EQ(counted(rec.Nozzle), "01");
        EXPECT_DOUBLE_EQ(rec.Value, 1234.56);
        unsigned char text[256];
        // The amount is asked for with $ in place of L; 789012 hundredths come back padded to six
        // whole digits, with a decimal comma.
        GetEncerranteValor(text, 1);
        EXPECT_EQ(counted(text), "007890,12");
        EXPECT_EQ(VB_ReadTotalsVolume(n01), 123456);
        GetEncerranteVolume(text, 2);
        EXPECT_EQ(counted(text), "00001234,56");
        RefEncerrante(n02, 'L', text, 255);
        EXPECT_EQ(counted(text), "");  // the long form is not RefEncerrante's
        const std::string rx = "rx " + link + " ";
        // RefEncerrante sent its command too: the fifth frame is there although its text came back
        // empty.
        EXPECT_EQ(frames(5), (std::vector<std::string>{rx + "(&T01L27)", rx + "(&T01$FF)", rx + "(&T01L27)",
                                                       rx + "(&T02L28)", rx + "(&T02L28)"}));
    }
}

}  // namespace
