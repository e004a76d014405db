// The library's engine and link exports against the simulator over a real
// pseudo-terminal (COM5 here) and real TCP: real bytes, real timing, and
// what went over each link checked at the simulator.
#include "sim_client.h"

#include <cstdlib>
#include <filesystem>

#include "core/library.h"
#include "veltranova.h"

namespace {

using namespace simtest;
namespace fs = std::filesystem;

const std::string kProbe = "(&T99N3A)";

class LinkSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / ("vn-sim-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        sim_ = new SimProcess({"--tcp", "0", "--pty", "--pty-link", (*dir_ / "com5").string(), "--control", "0"});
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
    }
    void TearDown() override {
        FechaSocket();
        FechaSerial();
    }

    static bool open_tcp() { return InicializaSocket2("127.0.0.1", sim_->tcp_port) == 1; }
    static bool open_pty() { return InicializaSerial(5) == 1; }
    static std::string exchange(const std::string& cmd, std::uint32_t timeout) {
        return vn::Library::get()->engine().exchange("test", cmd, timeout).text();
    }
    static std::vector<std::string> frames(std::size_t n) {
        auto f = ctl_->frames(n);
        return f;
    }

    static fs::path* dir_;
    static SimProcess* sim_;
    static Control* ctl_;
};

fs::path* LinkSim::dir_ = nullptr;
SimProcess* LinkSim::sim_ = nullptr;
Control* LinkSim::ctl_ = nullptr;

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
    ctl_->cmd("reply xx(T1)");
    EXPECT_EQ(exchange("(&S)", 500), "(T1)");
    // Two frames at once: the first is the reply, the second is left in the
    // port and eaten by the next exchange's drain, not taken as its reply.
    ctl_->cmd("reply (1)(2)");
    EXPECT_EQ(exchange("(&S)", 500), "(1)");
    ctl_->cmd("reply (3)");
    EXPECT_EQ(exchange("(&S)", 500), "(3)");
    // A reply sent byte by byte is assembled.
    ctl_->cmd("bytegap 3");
    ctl_->cmd("reply (S0123456789)");
    EXPECT_EQ(exchange("(&S)", 500), "(S0123456789)");
    EXPECT_EQ(frames(4).size(), 4u);
}

TEST_F(LinkSim, SerialTimeOutIsBracketedByTheControllersDelay) {
    ASSERT_TRUE(open_pty());
    ctl_->cmd("delay 300");
    // 200 ms is too short for a reply sent 300 ms after the command...
    EXPECT_EQ(exchange(kProbe, 200), "");
    // ...and the late reply is drained by the next exchange, which waits long enough.
    EXPECT_EQ(exchange(kProbe, 600).rfind("(T", 0), 0u);
}

TEST_F(LinkSim, TcpReplySplitAcrossSegmentsIsWhole) {
    ASSERT_TRUE(open_tcp());
    ctl_->cmd("split 5 40");
    const std::string reply = exchange(kProbe, 500);
    EXPECT_EQ(reply.front(), '(');
    EXPECT_EQ(reply.back(), ')');
    EXPECT_GT(reply.size(), 5u);
}

TEST_F(LinkSim, TcpSilenceAndAPeerThatDrops) {
    ASSERT_TRUE(open_tcp());
    ctl_->cmd("silent on");
    EXPECT_EQ(exchange(kProbe, 300), "SEM RESPOSTA");
    ctl_->cmd("silent off");
    ctl_->cmd("drop");
    EXPECT_EQ(exchange(kProbe, 300), "SEM RESPOSTA");
    EXPECT_EQ(SocketOpen(), 0);  // the end of the stream was noticed
    EXPECT_EQ(exchange(kProbe, 300), "FALHA ENVIO");
    // Reconnecting works at once.
    ASSERT_TRUE(open_tcp());
    EXPECT_EQ(Comunica(), 1);
}

TEST_F(LinkSim, ExchangeCostsTheTwoDrainsAndTheWireTime) {
    for (bool tcp : {false, true}) {
        ASSERT_TRUE(tcp ? open_tcp() : open_pty());
        const auto t0 = Clock::now();
        EXPECT_EQ(exchange(kProbe, 500).rfind("(T", 0), 0u) << tcp;
        const long took = ms_since(t0);
        // Two 100 ms drains, ~25 ms of 9600-baud wire on the pty.
        EXPECT_GE(took, 195) << tcp;
        EXPECT_LT(took, 320) << tcp;
        FechaSocket();
        FechaSerial();
    }
}

TEST_F(LinkSim, TraceFileOfTheHourOnTheRealFileSystem) {
    const fs::path marker = *dir_ / "debugdll.log";
    { std::FILE* f = std::fopen(marker.c_str(), "w"); std::fclose(f); }
    ASSERT_TRUE(open_tcp());
    EXPECT_EQ(Comunica(), 1);
    fs::remove(marker);
    std::string log;
    for (auto& e : fs::directory_iterator(*dir_)) {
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
