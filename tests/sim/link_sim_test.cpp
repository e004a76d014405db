// The library's engine and link exports against the simulator over a real
// pseudo-terminal (COM5 here) and real TCP: real bytes, real timing, and
// what went over each link checked at the simulator.
#include "sim_fixture.h"

namespace {

using namespace simtest;

const std::string kProbe = "(&T99N3A)";

class LinkSim : public SimSuite<LinkSim> {
public:
    static constexpr const char* kFolder = "vn-sim";
    static constexpr int kCom = 5;

protected:
    static bool open_tcp() { return open_link(true) == 1; }
    static bool open_pty() { return open_link(false) == 1; }
    static std::string exchange(const std::string& cmd, std::uint32_t timeout) {
        return vn::Library::get()->engine().exchange("test", cmd, timeout).text();
    }
};

TEST_F(LinkSim, ProbeOnBothLinks) {
    ASSERT_TRUE(open_pty());
    EXPECT_EQ(Comunica(), 1);
    ASSERT_TRUE(open_tcp());
    EXPECT_EQ(Comunica(), 1);
    EXPECT_EQ(frames(2), (std::vector<std::string>{"rx pty " + kProbe, "rx tcp " + kProbe}));
}

TEST_F(LinkSim, SerialFrameAssemblyOnTheWire) {
    ASSERT_TRUE(open_pty());
    // Noise in front of the reply is dropped.
    ctl().cmd("reply xx(T1)");
    EXPECT_EQ(exchange("(&S)", 500), "(T1)");
    // Two frames at once: the first is the reply, the second is left in the
    // port and eaten by the next exchange's drain, not taken as its reply.
    ctl().cmd("reply (1)(2)");
    EXPECT_EQ(exchange("(&S)", 500), "(1)");
    ctl().cmd("reply (3)");
    EXPECT_EQ(exchange("(&S)", 500), "(3)");
    // A reply sent byte by byte is assembled.
    ctl().cmd("bytegap 3");
    ctl().cmd("reply (S0123456789)");
    EXPECT_EQ(exchange("(&S)", 500), "(S0123456789)");
    EXPECT_EQ(frames(4).size(), 4u);
}

TEST_F(LinkSim, SerialTimeOutIsBracketedByTheControllersDelay) {
    ASSERT_TRUE(open_pty());
    ctl().cmd("delay 300");
    // 200 ms is too short for a reply sent 300 ms after the command...
    EXPECT_EQ(exchange(kProbe, 200), "");
    // ...and the late reply is drained by the next exchange, which waits long enough.
    EXPECT_EQ(exchange(kProbe, 600).rfind("(T", 0), 0u);
}

TEST_F(LinkSim, TcpReplySplitAcrossSegmentsIsWhole) {
    ASSERT_TRUE(open_tcp());
    ctl().cmd("split 5 40");
    const std::string reply = exchange(kProbe, 500);
    EXPECT_EQ(reply.front(), '(');
    EXPECT_EQ(reply.back(), ')');
    EXPECT_GT(reply.size(), 5u);
}

TEST_F(LinkSim, TcpSilenceAndAPeerThatDrops) {
    ASSERT_TRUE(open_tcp());
    ctl().cmd("silent on");
    EXPECT_EQ(exchange(kProbe, 300), "SEM RESPOSTA");
    ctl().cmd("silent off");
    ctl().cmd("drop");
    EXPECT_EQ(exchange(kProbe, 300), "SEM RESPOSTA");
    EXPECT_EQ(SocketOpen(), 0);  // the end of the stream was noticed
    EXPECT_EQ(exchange(kProbe, 300), "FALHA ENVIO");
    // Reconnecting works at once.
    ASSERT_TRUE(open_tcp());
    EXPECT_EQ(Comunica(), 1);
}

// An exchange waits out its two 100 ms drains before the command goes out,
// on either link, and sends the command once. What it costs beyond them is
// the benchmark's to measure; the upper bound here only detects a hang.
TEST_F(LinkSim, ExchangeWaitsOutTheTwoDrainsAndSendsOnce) {
    for (bool tcp : {false, true}) {
        ASSERT_TRUE(tcp ? open_tcp() : open_pty());
        ctl().cmd("clear");
        const auto t0 = Clock::now();
        EXPECT_EQ(exchange(kProbe, 500).rfind("(T", 0), 0u) << tcp;
        const long took = ms_since(t0);
        EXPECT_GE(took, 195) << tcp;
        EXPECT_LT(took, 5000) << tcp << ": hang detector";
        EXPECT_EQ(frames(1), std::vector<std::string>{std::string(tcp ? "rx tcp " : "rx pty ") + kProbe});
        close_links();
    }
}

TEST_F(LinkSim, TraceFileOfTheHourOnTheRealFileSystem) {
    const fs::path marker = dir() / "debugdll.log";
    {
        std::FILE* f = std::fopen(marker.c_str(), "w");
        std::fclose(f);
    }
    ASSERT_TRUE(open_tcp());
    EXPECT_EQ(Comunica(), 1);
    fs::remove(marker);
    std::string log;
    for (auto& e : fs::directory_iterator(dir())) {
        if (e.path().filename().string().rfind("veltranovadll", 0) != 0) continue;
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        char buf[4096];
        log.append(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
        fs::remove(e.path());
    }
    EXPECT_NE(log.find(" - TX: (&T99N3A) - SerialNumber\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - RX: (T"), std::string::npos) << log;
}

}  // namespace
