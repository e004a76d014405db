// The link exports over scripted ports and peers: what each open, close
// and state export does and returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"

#include "platform/lock.h"

#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

// Calls the exported link functions on a library loaded over a fake factory, and checks their
// return values against what reached the factory: open, close and connect events in order, ports
// still open and commands written to a wire. SetUp loads the library with COM1 to COM3 present and
// TearDown unloads it; the test that needs other options unloads and loads again itself. TCP peers
// are added by the tests that connect. The version tests at the end do without the fixture.
class LinkExports : public ::testing::Test {
protected:
    FakeClock clock;
    // Built from the clock, so it must be declared after it, and the ports below must follow it:
    // members are initialised in declaration order.
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com1 = factory.add_port("COM1");
    std::shared_ptr<Wire> com2 = factory.add_port("COM2");
    std::shared_ptr<Wire> com3 = factory.add_port("COM3");

    void SetUp() override { Library::load(factory, clock, files); }
    void TearDown() override { Library::unload(); }

    // The text uses the caller's buffer b, so b must outlive it. s may not be null because strlen
    // reads it; tests of a null text pass nullptr to the export directly.
    static LibString text(VeltranovaConstTextBuf& b, const char* s) {
        return VeltranovaConstText(&b, s, static_cast<int>(std::strlen(s)));
    }
};

TEST_F(LinkExports, OpeningAnotherPortClosesTheOldOne) {
    EXPECT_EQ(InicializaSerial(1), 1);
    EXPECT_EQ(InicializaSerial(2), 1);
    EXPECT_EQ(factory.open_ports, std::set<std::string>{"COM2"});
    EXPECT_EQ(factory.events, (std::vector<std::string>{"open COM1", "close COM1", "open COM2"}));
    // The same number again keeps the port open and sets its lines again.
    EXPECT_EQ(InicializaSerial(2), 1);
    // Still three events: closing or reopening COM2 would have added to them.
    EXPECT_EQ(factory.events.size(), 3u);
    EXPECT_EQ(PortOpen(), 1);
}

TEST_F(LinkExports, PortThatDoesNotExist) {
    EXPECT_EQ(InicializaSerial(9), 0);
    EXPECT_EQ(PortOpen(), 0);
    EXPECT_EQ(FOX_InicializaSerial(9), 0);
    EXPECT_EQ(VB_OpenSerial(1), 1);
    EXPECT_EQ(PB_OpenSerial(3), 1);
}

TEST_F(LinkExports, DeviceWithoutModemLinesStillOpensButARealLineFailureDoesNot) {
    factory.lines = LineControl::unsupported;
    EXPECT_EQ(InicializaSerial(1), 1);
    EXPECT_EQ(PortOpen(), 1);
    // Closed first so that the next call opens COM1 afresh instead of keeping the open port.
    FechaSerial();
    factory.lines = LineControl::failed;
    EXPECT_EQ(InicializaSerial(1), 0);
}

TEST_F(LinkExports, PortNumberAsText) {
    VeltranovaConstTextBuf b;
    EXPECT_EQ(VBInicializaSerial(text(b, "3")), 1);
    EXPECT_TRUE(factory.open_ports.count("COM3"));
    EXPECT_EQ(VBInicializaSerial(text(b, "abc")), 0);
    EXPECT_EQ(factory.events.size(), 1u);  // nothing was opened for "abc"
    FechaSerial();
    // 259 is 256 + 3, which leaves 3. COM3 was closed just before, so finding it open shows that
    // this call opened it.
    EXPECT_EQ(VBInicializaSerial(text(b, "259")), 1);  // low 8 bits: 3
    EXPECT_TRUE(factory.open_ports.count("COM3"));
    EXPECT_EQ(VBInicializaSerial(nullptr), 0);
}

// For a closed port FechaSerial, VB_CloseSerial and PB_CloseSerial answer 0 but FechaSerialVB
// answers 1. A port that was already closed gives the same result as one closed by the call.
TEST_F(LinkExports, CloseResultsInBothSenses) {
    EXPECT_EQ(FechaSerial(), 0);  // never opened: closed
    EXPECT_EQ(FechaSerialVB(), 1);
    InicializaSerial(1);
    EXPECT_EQ(FechaSerial(), 0);
    InicializaSerial(1);
    EXPECT_EQ(FechaSerialVB(), 1);
    InicializaSerial(1);
    EXPECT_EQ(VB_CloseSerial(), 0);
    EXPECT_EQ(PB_CloseSerial(), 0);
    EXPECT_TRUE(factory.open_ports.empty());
}

TEST_F(LinkExports, LogSerialCreatesTheFileFirst) {
    VeltranovaConstTextBuf b;
    files.unwritable.insert("nofolder/x.log");
    EXPECT_EQ(InicializaLogSerial(1, text(b, "nofolder/x.log")), 0);
    EXPECT_TRUE(factory.events.empty());  // the port was not touched
    files.files["log.txt"] = "old content";
    EXPECT_EQ(InicializaLogSerial(1, text(b, "log.txt")), 1);
    EXPECT_EQ(files.files["log.txt"], "");
    EXPECT_EQ(InicializaLogSerial(7, text(b, "log.txt")), 0);  // file made, no such port
}

TEST_F(LinkExports, SocketOpenCloseAndPorts) {
    auto peer = factory.add_peer("ctl:1771");
    factory.add_peer("ctl:2000");
    EXPECT_EQ(InicializaSocket("nothing-here"), 0);
    EXPECT_EQ(SocketOpen(), 0);
    EXPECT_EQ(InicializaSocket("ctl"), 1);
    EXPECT_EQ(SocketOpen(), 1);
    EXPECT_EQ(InicializaSocket2("ctl", 2000), 1);  // reconnects to the new port
    EXPECT_EQ(factory.events.back(), "connect ctl:2000");
    // Here 1 means closed, the opposite of FechaSerial's 0.
    EXPECT_EQ(FechaSocket(), 1);
    EXPECT_EQ(SocketOpen(), 0);
    VeltranovaConstTextBuf b;
    EXPECT_EQ(VB_OpenSocket(text(b, "ctl")), 1);
    EXPECT_EQ(factory.events.back(), "connect ctl:1771");
    EXPECT_EQ(VB_CloseSocket(), 1);
    EXPECT_EQ(InicializaSocket(nullptr), 0);
}

TEST_F(LinkExports, AHostThatNamesNothingClosesTheConnectionAndConnectsNowhere) {
    factory.add_peer("ctl:1771");
    factory.add_peer(":1771");  // what an empty name would reach: this machine
    VeltranovaConstTextBuf b;
    for (int round = 0; round < 3; ++round) {
        // Each round needs a live connection, or SocketOpen() being 0 afterwards would prove
        // nothing. The events are cleared next so that this connect is not taken for one made by
        // the refused call.
        ASSERT_EQ(InicializaSocket("ctl"), 1);
        factory.events.clear();
        switch (round) {
        case 0:
            EXPECT_EQ(InicializaSocket(nullptr), 0);
            break;
        case 1:
            EXPECT_EQ(InicializaSocket2("", 1771), 0);
            break;
        case 2:
            EXPECT_EQ(VB_OpenSocket(text(b, "")), 0);
            break;
        }
        EXPECT_TRUE(factory.events.empty()) << round;  // no connection attempted
        EXPECT_EQ(SocketOpen(), 0) << round;           // and the old one is closed
    }
}

TEST_F(LinkExports, StateQueriesAnswerWhileAnotherThreadHoldsTheLink) {
    InicializaSerial(1);
    std::atomic<bool> held{false}, release{false};
    std::thread busy([&] {
        LinkLockGuard lock;  // as an exchange in progress does
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The busy thread lets go only after these queries, so one that waited for the link lock would
    // hang the test. They use EXPECT because an ASSERT returning here would destroy a joinable
    // thread, which ends the process.
    EXPECT_EQ(Connected(), 1);
    EXPECT_EQ(PortOpen(), 1);
    EXPECT_EQ(SocketOpen(), 0);
    release = true;
    busy.join();
}

TEST_F(LinkExports, TheDrainModesAreNamedInTheTraceWhenALinkOpensAndOnlyThen) {
    // SetUp has already loaded the library with default options. Options are given at load, so
    // each change of mode below takes an unload and a new load.
    Library::unload();
    LibraryOptions o;
    o.trace_marker = "marker";
    o.trace_file_prefix = "trace";
    files.files["marker"] = "";
    Library::load(factory, clock, files, o);
    ASSERT_EQ(InicializaSerial(1), 1);
    // The name stands for day 19, month 12, hour 08 of the fake clock. count() is used because
    // indexing the map would create the missing entry.
    EXPECT_EQ(files.files.count("trace1912-08.log"), 0u);  // the standard mode adds nothing
    Library::unload();
    o.quick_drain = true;
    Library::load(factory, clock, files, o);
    factory.add_peer("ctl:1771");
    ASSERT_EQ(InicializaSerial(2), 1);
    ASSERT_EQ(InicializaSocket("ctl"), 1);
    EXPECT_EQ(files.files["trace1912-08.log"],
              "08:15:02:347 - QUICK DRAIN - COM2\r\n08:15:02:347 - QUICK DRAIN - ctl:1771\r\n");
    Library::unload();
    // The log is compared whole, so lines from the previous load must go first.
    files.files.erase("trace1912-08.log");
    o.quiet_drain = true;
    Library::load(factory, clock, files, o);
    ASSERT_EQ(InicializaSerial(2), 1);
    EXPECT_EQ(files.files["trace1912-08.log"],
              "08:15:02:347 - QUICK DRAIN - COM2\r\n08:15:02:347 - QUIET DRAIN - COM2\r\n");
    Library::unload();
    files.files.erase("trace1912-08.log");
    o.quick_drain = false;
    Library::load(factory, clock, files, o);
    ASSERT_EQ(InicializaSocket("ctl"), 1);
    EXPECT_EQ(files.files["trace1912-08.log"], "08:15:02:347 - QUIET DRAIN - ctl:1771\r\n");
}

TEST_F(LinkExports, ConnectedAndThePreferredLink) {
    auto peer = factory.add_peer("ctl:1771");
    EXPECT_EQ(Connected(), 0);
    InicializaSerial(1);
    InicializaSocket("ctl");
    EXPECT_EQ(Connected(), 1);
    // With both links open the probe goes to TCP. The check of com1 at the end confirms it: its
    // single command is from the second probe, so the first never reached the serial port.
    peer->reply_next(10, "(T99N00000001)");
    EXPECT_EQ(Comunica(), 1);
    EXPECT_EQ(peer->written, std::vector<std::string>{"(&T99N3A)"});
    FechaSocket();
    EXPECT_EQ(Connected(), 1);
    com1->reply_next(10, "(T99N00000001)");
    EXPECT_EQ(Comunica(), 1);
    EXPECT_EQ(com1->written, std::vector<std::string>{"(&T99N3A)"});
}

// A 1 over TCP does not show that a controller answered: silence gives 1 there and 0 on a serial
// link.
TEST_F(LinkExports, ProbeVerdicts) {
    EXPECT_EQ(Comunica(), 0);  // no link: FALHA ENVIO
    InicializaSerial(1);
    EXPECT_EQ(Comunica(), 0);  // silent serial controller: empty reply
    FechaSerial();
    auto peer = factory.add_peer("ctl:1771");
    InicializaSocket("ctl");
    EXPECT_EQ(Comunica(), 1);  // silent TCP controller: SEM RESPOSTA counts as an answer
}

TEST_F(LinkExports, NothingWorksBeforeLoadAndNothingCrashes) {
    Library::unload();
    // COM1 exists in the factory, so the 0 comes from the library being unloaded.
    EXPECT_EQ(InicializaSerial(1), 0);
    EXPECT_EQ(Comunica(), 0);
    EXPECT_EQ(FechaSocket(), 1);
    Library::load(factory, clock, files);
}

TEST(VersionExports, RecordAndTests) {
    VersionRecord r;
    // The 0xFF fill shows which bytes Ver leaves alone. Fields hold a length byte and then the
    // characters, with no terminator: "3.83" puts 4 in Version[0] and fills 1 to 4.
    std::memset(&r, 0xFF, sizeof r);
    Ver(&r);
    EXPECT_EQ(r.Name[0], 14);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Name + 1), 14), "Dll Veltranova");
    EXPECT_EQ(r.Version[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Version + 1), 4), "3.83");
    EXPECT_EQ(r.Version[5], 0xFF);  // the byte after "3.83" is untouched
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Date + 1), r.Date[0]), "21/07/2011");
    EXPECT_GT(r.Author[0], 0);
    EXPECT_LE(r.Author[0], 20);
    Ver(nullptr);

    unsigned char buf[12];
    std::memset(buf, 0xEE, sizeof buf);
    teste(buf);
    // One length byte and eight characters take buf[0] to buf[8], so buf[9] is the first byte that
    // must keep its fill.
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 8), "TESTE OK");
    EXPECT_EQ(buf[9], 0xEE);

    VeltranovaConstTextBuf b;
    LibString s = VeltranovaConstText(&b, "abc", 3);
    // s first refers to the constant in b; teste2 replaces it with a text of the library's, which
    // the caller then has to release, as the last line does.
    EXPECT_EQ(teste2(&s), 1);
    EXPECT_EQ(std::string(s, static_cast<std::size_t>(VeltranovaTextLength(s))), "teste");
    EXPECT_EQ(std::string(b.chars), "abc");  // the caller's constant is left alone
    EXPECT_EQ(teste2(&s), 1);                // replacing our own text releases it
    EXPECT_EQ(XH_Test(nullptr), 1);
    libstr::release(s);  // the library's text, handed back
}

}  // namespace
