// The link exports in the DLL under Wine: a real COM port (a pty behind
// COMn) and a real TCP connection to the simulator, with what went over
// each link checked at the simulator.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "harness.h"

using wt::arg;
using wt::call;
using wt::low;
using wt::Sim;

namespace {

class WineLinks : public ::testing::Test {
protected:
    void SetUp() override {
        Sim::get().cmd("reset");
        wt::close_links();
    }
    void TearDown() override { wt::close_links(); }
    static std::uint32_t open_tcp() { return wt::open_link(true); }
};

TEST_F(WineLinks, ComPortOpensProbesAndCloses) {
    const int com = Sim::get().com();
    ASSERT_GT(com, 0);
    EXPECT_EQ(low(call("InicializaSerial", {static_cast<std::uint32_t>(com)})), 1);
    EXPECT_EQ(low(call("PortOpen")), 1);
    EXPECT_EQ(low(call("Connected")), 1);
    EXPECT_EQ(low(call("Comunica")), 1);
    EXPECT_EQ(Sim::get().frames(), std::vector<std::string>{"pty (&T99N3A)"});
    // Opening the same port again keeps it open.
    EXPECT_EQ(call("FOX_InicializaSerial", {static_cast<std::uint32_t>(com)}), 1u);
    EXPECT_EQ(call("FechaSerial"), 0u);
    EXPECT_EQ(low(call("PortOpen")), 0);
    EXPECT_EQ(call("VB_OpenSerial", {static_cast<std::uint32_t>(com)}), 1u);
    EXPECT_EQ(call("FechaSerialVB"), 1u);
    EXPECT_EQ(call("PB_OpenSerial", {static_cast<std::uint32_t>(com)}), 1u);
    EXPECT_EQ(call("VB_CloseSerial"), 0u);
    EXPECT_EQ(call("FOX_InicializaSerial", {static_cast<std::uint32_t>(com)}), 1u);
    EXPECT_EQ(call("PB_CloseSerial"), 0u);
    EXPECT_EQ(low(call("PortOpen")), 0);
}

TEST_F(WineLinks, PortNumberAsTextAndMissingPorts) {
    const int com = Sim::get().com();
    wt::Text number(std::to_string(com + 256));  // only the low 8 bits count
    EXPECT_EQ(low(call("VBInicializaSerial", {number.a()})), 1);
    EXPECT_EQ(low(call("PortOpen")), 1);
    wt::Text bad("abc");
    EXPECT_EQ(low(call("VBInicializaSerial", {bad.a()})), 0);
    EXPECT_EQ(low(call("PortOpen")), 1);  // nothing was touched
    call("FechaSerial");
    EXPECT_EQ(low(call("InicializaSerial", {99})), 0);
    EXPECT_EQ(low(call("PortOpen")), 0);
    EXPECT_EQ(call("PB_OpenSerial", {98}), 0u);
}

// The probe sends once, waits out its two 100 ms drains and its 500 ms
// reception, and gives up: no second try.
TEST_F(WineLinks, SilentSerialControllerFailsTheProbe) {
    Sim::get().cmd("silent on");
    ASSERT_EQ(wt::open_link(false), 1u);
    Sim::get().cmd("clear");
    const DWORD t0 = GetTickCount();
    EXPECT_EQ(low(call("Comunica")), 0);
    const DWORD took = GetTickCount() - t0;
    EXPECT_GE(took, 650u);  // it did wait for the reply
    EXPECT_LT(took, 10000u) << "hang detector";
    EXPECT_EQ(Sim::get().frames(), std::vector<std::string>{"pty (&T99N3A)"});
}

TEST_F(WineLinks, LogSerialCreatesTheFileEmptyFirst) {
    const std::string path = "c:\\vn_log_serial.txt";
    {
        std::ofstream f(path);
        f << "old";
    }
    wt::Text p(path);
    EXPECT_EQ(low(call("InicializaLogSerial", {static_cast<std::uint32_t>(Sim::get().com()), p.a()})), 1);
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "");
    call("FechaSerial");
    wt::Text bad("c:\\no such folder\\x.log");
    EXPECT_EQ(low(call("InicializaLogSerial", {static_cast<std::uint32_t>(Sim::get().com()), bad.a()})), 0);
    EXPECT_EQ(low(call("PortOpen")), 0);
    std::remove(path.c_str());
}

TEST_F(WineLinks, TcpOpensProbesAndCloses) {
    EXPECT_EQ(open_tcp(), 1);
    EXPECT_EQ(low(call("SocketOpen")), 1);
    EXPECT_EQ(low(call("Comunica")), 1);
    EXPECT_EQ(Sim::get().frames(), std::vector<std::string>{"tcp (&T99N3A)"});
    EXPECT_EQ(low(call("FechaSocket")), 1);
    EXPECT_EQ(low(call("SocketOpen")), 0);
    EXPECT_EQ(low(call("Comunica")), 0);  // no link: FALHA ENVIO
}

TEST_F(WineLinks, EveryOrdinalOfInicializaSocket2Connects) {
    for (int ordinal : {48, 52, 81}) {
        int delta = 1;
        const std::uint32_t args[] = {arg("127.0.0.1"), static_cast<std::uint32_t>(Sim::get().tcp_port())};
        EXPECT_EQ(low(vn_call_stdcall(wt::fn(ordinal), 2, args, &delta)), 1) << ordinal;
        EXPECT_EQ(delta, 0);
        EXPECT_EQ(call("VB_CloseSocket"), 1u);
    }
}

TEST_F(WineLinks, RefusedConnectionAndSilentTcpController) {
    // Nothing listens on the default port here.
    EXPECT_EQ(low(call("InicializaSocket", {arg("127.0.0.1")})), 0);
    EXPECT_EQ(low(call("SocketOpen")), 0);
    wt::Text host("localhost");
    EXPECT_EQ(call("VB_OpenSocket", {host.a()}), 0u);
    // A silent controller on TCP answers "SEM RESPOSTA", which the probe
    // counts as an answer.
    Sim::get().cmd("silent on");
    ASSERT_EQ(open_tcp(), 1);
    EXPECT_EQ(low(call("Comunica")), 1);
}

TEST_F(WineLinks, TcpIsPreferredAndSerialTakesOverWhenItCloses) {
    ASSERT_EQ(wt::open_link(false), 1u);
    ASSERT_EQ(open_tcp(), 1);
    EXPECT_EQ(low(call("Comunica")), 1);
    EXPECT_EQ(low(call("FechaSocket")), 1);
    EXPECT_EQ(low(call("Connected")), 1);
    EXPECT_EQ(low(call("Comunica")), 1);
    EXPECT_EQ(Sim::get().frames(), (std::vector<std::string>{"tcp (&T99N3A)", "pty (&T99N3A)"}));
}

// Every result of the link family as the header documents it, export by
// export: the opens, the closes with a link open and with none, and the
// state queries in each state.
TEST_F(WineLinks, EveryLinkExportGivesTheResultItsCommentStates) {
    const std::uint32_t com = static_cast<std::uint32_t>(Sim::get().com());
    struct Close {
        const char* name;
        bool tcp;
        std::uint32_t when_open, when_none;
    };
    const Close closes[] = {
        {"FechaSerial", false, 0, 0},   {"VB_CloseSerial", false, 0, 0}, {"PB_CloseSerial", false, 0, 0},
        {"FechaSerialVB", false, 1, 1}, {"FechaSocket", true, 1, 1},     {"VB_CloseSocket", true, 1, 1},
    };
    for (const Close& c : closes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(wt::open_link(c.tcp), 1u);
        EXPECT_EQ(low(call("Connected")), 1);
        EXPECT_EQ(low(call(c.tcp ? "SocketOpen" : "PortOpen")), 1);
        EXPECT_EQ(low(call(c.tcp ? "PortOpen" : "SocketOpen")), 0);
        EXPECT_EQ(low(call(c.name)), c.when_open);
        EXPECT_EQ(low(call(c.tcp ? "SocketOpen" : "PortOpen")), 0);
        EXPECT_EQ(low(call("Connected")), 0);
        EXPECT_EQ(low(call(c.name)), c.when_none);
    }
    // The serial opens: 1 open, 0 for a port that is not there.
    for (const char* open : {"InicializaSerial", "FOX_InicializaSerial", "VB_OpenSerial", "PB_OpenSerial"}) {
        SCOPED_TRACE(open);
        EXPECT_EQ(low(call(open, {com})), 1);
        EXPECT_EQ(low(call("PortOpen")), 1);
        call("FechaSerial");
        EXPECT_EQ(low(call(open, {97})), 0);
        EXPECT_EQ(low(call("PortOpen")), 0);
    }
    // The TCP opens: 1 connected, 0 refused (nothing listens on 1771 here).
    const std::uint32_t port = static_cast<std::uint32_t>(Sim::get().tcp_port());
    EXPECT_EQ(low(call("InicializaSocket2", {arg("127.0.0.1"), port})), 1);
    EXPECT_EQ(low(call("InicializaSocket2", {arg("127.0.0.1"), 1})), 0);
    EXPECT_EQ(low(call("SocketOpen")), 0);
    EXPECT_EQ(low(call("InicializaSocket", {arg("127.0.0.1")})), 0);
    wt::Text host("127.0.0.1");
    EXPECT_EQ(call("VB_OpenSocket", {host.a()}), 0u);
}

// A connection the controller drops stays down until the application
// connects again: the reconnect loop of the header and docs/integrating.md.
TEST_F(WineLinks, ADroppedConnectionStaysDownUntilInicializaSocket2) {
    ASSERT_EQ(open_tcp(), 1u);
    Sim::get().cmd("drop now");
    unsigned char states[48];
    call("LeStatus", {arg(states)});  // the exchange that finds it closed
    EXPECT_EQ(low(call("SocketOpen")), 0);
    EXPECT_EQ(low(call("Connected")), 0);
    EXPECT_EQ(low(call("Comunica")), 0);
    EXPECT_EQ(low(call("SocketOpen")), 0);  // no reconnection by itself
    EXPECT_EQ(open_tcp(), 1u);
    EXPECT_EQ(low(call("Comunica")), 1);
}

// Two threads of an application probing at once are served one after the
// other: every frame reaches the controller whole and every probe answers.
TEST_F(WineLinks, TwoThreadsDoNotInterleaveTheirFrames) {
    ASSERT_EQ(open_tcp(), 1);
    struct Ctx {
        void* fn;
        int answered = 0;
    } a{wt::fn("Comunica")}, b{wt::fn("Comunica")};
    auto worker = [](LPVOID p) WINAPI -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        for (int i = 0; i < 4; ++i) c->answered += reinterpret_cast<unsigned char(__stdcall*)()>(c->fn)() ? 1 : 0;
        return 0;
    };
    HANDLE t[2] = {CreateThread(nullptr, 0, worker, &a, 0, nullptr), CreateThread(nullptr, 0, worker, &b, 0, nullptr)};
    WaitForMultipleObjects(2, t, TRUE, 30000);
    CloseHandle(t[0]);
    CloseHandle(t[1]);
    EXPECT_EQ(a.answered, 4);
    EXPECT_EQ(b.answered, 4);
    EXPECT_EQ(Sim::get().frames(), std::vector<std::string>(8, "tcp (&T99N3A)"));
}

// The trace log lands in the root of drive C: while the marker exists.
TEST_F(WineLinks, TraceLinesLandInTheFileOfTheCurrentHour) {
    const char* marker = "c:\\debugdll.log";
    auto name_for = [](const SYSTEMTIME& t) {
        char b[64];
        std::snprintf(b, sizeof b, "c:\\veltranovadll%02u%02u-%02u.log", t.wDay, t.wMonth, t.wHour);
        return std::string(b);
    };
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    DeleteFileA(name_for(before).c_str());
    { std::ofstream(marker).flush(); }
    ASSERT_EQ(open_tcp(), 1);
    EXPECT_EQ(low(call("Comunica")), 1);
    DeleteFileA(marker);
    EXPECT_EQ(low(call("Comunica")), 1);  // not traced: the marker is gone
    GetLocalTime(&after);

    std::vector<std::string> files{name_for(before)};
    if (name_for(after) != files[0]) files.push_back(name_for(after));  // the hour turned meanwhile
    std::string log;
    for (const std::string& name : files) {
        std::ifstream f(name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        log += ss.str();
    }
    // "hh:nn:ss:zzz - TX: (&T99N3A) - SerialNumber" CR LF, then the RX line.
    const std::size_t tx = log.find(" - TX: (&T99N3A) - SerialNumber\r\n");
    const std::size_t rx = log.find(" - RX: (", tx == std::string::npos ? 0 : tx);
    ASSERT_NE(tx, std::string::npos) << log;
    ASSERT_NE(rx, std::string::npos) << log;
    EXPECT_EQ(tx, 12u);
    EXPECT_EQ(log[2], ':');
    EXPECT_EQ(log[8], ':');
    EXPECT_NE(log.find(") - SerialNumber\r\n", rx), std::string::npos);
    // Exactly one exchange was traced: one TX line and one RX line.
    EXPECT_EQ(log.find(" - TX: ", tx + 1), std::string::npos);
    EXPECT_EQ(log.find(" - RX: ", rx + 1), std::string::npos);
    for (const std::string& name : files) DeleteFileA(name.c_str());
}

}  // namespace
