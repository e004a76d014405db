// The quick drain in the DLL, switched on by the environment before the
// library loads: the trace names it when a link opens, an answer that is
// still outstanding is never taken for the next command's reply (a late
// confirmation of an acknowledgement is dropped wherever it comes; any
// other answer is waited for before the next command goes out), and what
// is outstanding stays with the port. How long the drains last is the fake clock's
// business natively and the benchmark's; nothing here is timed. The test
// switches the trace on with c:\debugdll.log, so it runs alone.
#include <fstream>
#include <sstream>

#include "harness.h"

using wt::call;
using wt::call_double;
using wt::low;
using wt::Sim;

namespace {

// The trace files of the hours from `before` to now (the hour may turn
// during the test), read and then deleted.
std::string name_for(const SYSTEMTIME& t) {
    char b[64];
    std::snprintf(b, sizeof b, "c:\\veltranovadll%02u%02u-%02u.log", t.wDay, t.wMonth, t.wHour);
    return b;
}
std::string take_trace(const SYSTEMTIME& before) {
    SYSTEMTIME after;
    GetLocalTime(&after);
    std::vector<std::string> files{name_for(before)};
    if (name_for(after) != files[0]) files.push_back(name_for(after));
    std::string log;
    for (const std::string& name : files) {
        {
            std::ifstream f(name, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            log += ss.str();
        }
        DeleteFileA(name.c_str());
    }
    return log;
}

// The trace without the time at the front of each line.
std::vector<std::string> trace_lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line.size() > 15 ? line.substr(15) : line);  // "hh:nn:ss:zzz - "
    }
    return out;
}

TEST(WineQuickDrain, NamedInTheTraceAndAnOutstandingConfirmationIsAwaited) {
    // This file's tests run in a process of their own: the library is not
    // loaded yet, and reads the setting when it loads.
    ASSERT_TRUE(SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", "1"));
    Sim::get().cmd("reset");
    const char* marker = "c:\\debugdll.log";
    SYSTEMTIME before;
    GetLocalTime(&before);
    DeleteFileA(name_for(before).c_str());
    { std::ofstream(marker).flush(); }

    ASSERT_EQ(wt::open_link(true), 1u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(low(call("Comunica")), 1);

    // The controller confirms the acknowledgement 20 ms late, after the
    // acknowledgement's own 1 ms reception: the confirmation is outstanding.
    // No drain waits for an acknowledgement's answer: the probe goes out,
    // its reception drops the "(I)" when it comes and takes the probe's
    // own reply. A reception that took whatever came first would hand the
    // probe "(I)".
    Sim::get().cmd("ackreply (I)");
    Sim::get().cmd("delay 20");
    call("Incrementa");
    EXPECT_EQ(low(call("Comunica")), 1);
    Sim::get().cmd("delay 0");
    // At once: the confirmation may reach the acknowledgement's reception or
    // the next drain; either way the probe gets its own reply.
    call("Incrementa");
    EXPECT_EQ(low(call("Comunica")), 1);
    Sim::get().cmd("ackreply off");
    // With nobody confirming, the outstanding answer never comes; the probe
    // still gets its own reply.
    call("Incrementa");
    EXPECT_EQ(low(call("Comunica")), 1);
    call("FechaSocket");
    DeleteFileA(marker);

    std::vector<std::string> expected(10, "tcp (&T99N3A)");
    for (int i = 0; i < 3; ++i) {
        expected.push_back("tcp (&I)");
        expected.push_back("tcp (&T99N3A)");
    }
    EXPECT_EQ(Sim::get().frames(), expected);

    // The trace: the mode named once, when the link opened, then every
    // exchange; each probe took the serial number, never the confirmation.
    const std::vector<std::string> lines = trace_lines(take_trace(before));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "QUICK DRAIN - 127.0.0.1:" + std::to_string(Sim::get().tcp_port()));
    int probes = 0, acks = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].rfind("TX: (&T99N3A) - ", 0) == 0) {
            ++probes;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("RX: (TN99", 0), 0u) << lines[i + 1];
        }
        if (lines[i].rfind("TX: (&I) - ", 0) == 0) ++acks;
        EXPECT_EQ(lines[i].find("QUICK DRAIN"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(probes, 13);
    EXPECT_EQ(acks, 3);
}

}  // namespace

// What is outstanding belongs to the port. Seen here before it did: a
// price read times out with its answer still on its way (the controller
// answers 150 ms after the time-out), the open of a port that does not
// exist closes COM20, COM20 is opened again, and the next read took the
// late answer, nozzle 2's price, as nozzle 3's. Under the standard drain
// and with every other way of leaving the port it got its own.
TEST(WineQuickDrain, ALateAnswerStaysWithThePortThroughAFailedOpenOfAnother) {
    ASSERT_TRUE(SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", "1"));
    Sim::get().cmd("reset");
    const std::uint32_t com = static_cast<std::uint32_t>(Sim::get().com());
    ASSERT_EQ(wt::open_link(false), 1u);
    ASSERT_EQ(call_double("LePPL2", 2), 4002.0);  // the simulator's prices
    ASSERT_EQ(call_double("LePPL2", 3), 4003.0);
    Sim::get().cmd("clear");

    Sim::get().cmd("delay 2150");  // the read's time-out is 2000 ms
    EXPECT_NE(call_double("LePPL2", 2), 4002.0);
    Sim::get().cmd("delay 0");
    EXPECT_EQ(low(call("InicializaSerial", {99})), 0u);  // no such port: COM20 is closed
    EXPECT_EQ(low(call("PortOpen")), 0u);
    EXPECT_EQ(low(call("InicializaSerial", {com})), 1u);
    EXPECT_EQ(call_double("LePPL2", 3), 4003.0);
    EXPECT_EQ(call_double("LePPL2", 2), 4002.0);
    call("FechaSerial");
    EXPECT_EQ(Sim::get().frames(), (std::vector<std::string>{"pty (&T02U31)", "pty (&T03U32)", "pty (&T02U31)"}));
}

// A controller that confirms each acknowledgement 30 ms late: no drain
// waits for the "(I)", so it comes in the next read's reception, which
// drops it and takes its own sale. On both links; each read gets the sale
// that is presented, in order, and nothing else went over the link.
TEST(WineQuickDrain, AnAcknowledgementsAnswerIsNeverTakenForARead) {
    ASSERT_TRUE(SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", "1"));
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "com");
        Sim::get().cmd("reset");
        Sim::get().cmd("ackreply (I) 30");
        for (int n = 1; n <= 4; ++n) Sim::get().cmd("sale long number=000" + std::to_string(n));
        ASSERT_EQ(wt::open_link(tcp), 1u);
        std::vector<std::string> expected;
        for (int n = 1; n <= 4; ++n) {
            SaleRecord sale{};
            call("LeAbFix", {wt::arg(&sale)});
            EXPECT_EQ(sale.Valid, 1) << n;
            EXPECT_EQ(sale.Number, n);
            call(n % 2 ? "Incrementa" : "FidIncrementaAbast");
            expected.push_back(wt::link_name(tcp) + " (&A)");
            expected.push_back(wt::link_name(tcp) + (n % 2 ? " (&I)" : " (&I6F)"));
        }
        SaleRecord empty{};
        call("LeAbFix", {wt::arg(&empty)});
        EXPECT_EQ(empty.Valid, 0);
        expected.push_back(wt::link_name(tcp) + " (&A)");
        wt::close_links();
        EXPECT_EQ(Sim::get().frames(), expected);
    }
}
