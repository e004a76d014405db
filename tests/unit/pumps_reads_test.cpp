// The status, display and totalizer reads on scripted links: the frame
// every export sends with its time-out and trace name, how each flavour
// reads a reply and each way an exchange fails, the caller's storage with
// guard bytes after it, and random replies of every accepted length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"
#include "protocol/frame.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

using u8 = unsigned char;
// No ordinary text, length or zero fill in these tests puts 0xEE into a buffer, and the alphabet
// of the random replies leaves it out too. A byte that still reads 0xEE therefore counts as never
// written.
constexpr u8 kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 16;

// The length comes from the first byte, so texts with NUL characters survive. On a buffer still in
// its filled state the length byte is 0xEE, and the result is 238 guard characters rather than an
// empty text, so an export that wrote nothing cannot pass for one that wrote an empty text.
std::string counted(const u8* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }

// A caller's storage of N bytes, guard bytes after it.
template <std::size_t N>
struct Storage {
    // One array holds both parts, so the byte at index N is the first guard, and a write one byte
    // too long lands in memory the test owns and can inspect.
    u8 bytes[N + kGuardBytes];
    Storage() { fill(); }
    // This covers the guards as well as the storage. Any value other than kGuard would make
    // guards_intact return false afterwards.
    void fill(u8 v = kGuard) { std::memset(bytes, v, sizeof bytes); }
    void clear() { std::memset(bytes, 0, N); }  // the storage itself, not its guards
    u8* data() { return bytes; }
    template <class T>
    T* as() {
        // Only a lower bound is checked. The guards start at N, not at the end of T, so a test
        // that wants to catch the first byte past a record has to give N as exactly that record's
        // size, as with 16 for TotalizerRecord or 12 for TotalizerTextRecord.
        static_assert(sizeof(T) <= N, "room for the record");
        return reinterpret_cast<T*>(bytes);
    }
    bool guards_intact() const {
        for (std::size_t i = N; i < sizeof bytes; ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
};

// ---- the link going down between the command and its reply ----

class DroppingLinks;

// Wraps one TCP connection of the fake factory. Reads pass straight through. A write also looks at
// the flag in DroppingLinks, which is how a test that never sees this object can make the link
// vanish between command and reply.
class DroppingTcp final : public TcpConnection {
public:
    DroppingTcp(std::unique_ptr<TcpConnection> inner, DroppingLinks& links) : inner_(std::move(inner)), links_(links) {}
    long write(std::string_view d) override;
    long read(char* b, std::size_t m, std::uint32_t w) override { return inner_->read(b, m, w); }

private:
    std::unique_ptr<TcpConnection> inner_;
    // A reference to the factory object, not a copy of its flag: the flag is set after the
    // connection has been made and must still be seen here.
    DroppingLinks& links_;
};

// The fake factory's links; while drop_after_write is set, the next command
// written on TCP closes the client right after the write, so the exchange
// finds no link to collect the reply from ("DESCONECTADO").
class DroppingLinks final : public LinkFactory {
public:
    explicit DroppingLinks(FakeFactory& f) : fake(f) {}
    FakeFactory& fake;
    // Good for one write only: DroppingTcp::write clears it before closing, and stage clears it
    // again for exchanges in which nothing was written.
    bool drop_after_write = false;

    std::unique_ptr<SerialDevice> open_serial(const std::string& name) override { return fake.open_serial(name); }
    std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        std::unique_ptr<TcpConnection> c = fake.connect_tcp(host, port);
        // A refused connection stays a null pointer. Wrapping it would hand the library a
        // connection that looks usable and fails on its first write.
        if (!c) return nullptr;
        return std::make_unique<DroppingTcp>(std::move(c), *this);
    }
};

long DroppingTcp::write(std::string_view d) {
    // The inner write comes first, so the command is recorded as sent and its result is kept in a
    // local variable, which can still be returned once this object is gone.
    const long n = inner_->write(d);
    DroppingLinks& links = links_;
    if (links.drop_after_write) {
        // Cleared before the close, so the drop hits this command alone and a later connection
        // works normally.
        links.drop_after_write = false;
        Library::get()->tcp().close();  // destroys this connection; nothing of it is used after
    }
    return n;
}

// How an exchange goes.
enum class Via {
    serial,         // the reply arrives on the serial port
    tcp,            // the reply arrives on TCP, unchanged
    serial_silent,  // the empty text
    tcp_silent,     // "SEM RESPOSTA"
    no_link,        // "FALHA ENVIO"
    disconnected,   // "DESCONECTADO"
};

// The name starts with the trace_file_prefix given in SetUp; a change to one needs the same change
// in the other.
const char* const kTrace = "trace1912-08.log";

// Loads the library on fake links, clock and files for each test. A test calls stage to choose the
// link and its answer, calls one export, then looks at the caller's storage and at written(). The
// replies are used up by the exchange, so every further call needs its own stage.
class Reads : public ::testing::Test {
protected:
    // The order of these members matters, because C++ initialises them as declared: the factory
    // needs the clock, the dropping links need the factory, and both wires are obtained from the
    // factory.
    FakeClock clock;
    FakeFactory factory{clock};
    DroppingLinks links{factory};
    FakeFiles files;
    // The test keeps its own handle on each wire, so it can script replies and read what was
    // written whether or not the library has the link open. The names match what stage opens:
    // serial port 1 and host "ctl".
    std::shared_ptr<Wire> com = factory.add_port("COM1");
    std::shared_ptr<Wire> peer = factory.add_peer("ctl:1771");

    void SetUp() override {
        LibraryOptions o;
        // Only the frame and time-out test creates this file, and it does so before it expects
        // trace lines. The other tests leave it absent.
        o.trace_marker = "marker";
        o.trace_file_prefix = "trace";
        // The library gets the dropping links, not the factory itself; otherwise Via::disconnected
        // would have no effect.
        Library::load(links, clock, files, o);
    }
    // Runs before the fixture's members are destroyed, so the library is unloaded while the links,
    // clock and files it was given still exist.
    void TearDown() override { Library::unload(); }

    // The links for the next exchange: what is open and what will answer.
    void stage(Via via, const std::string& reply = {}) {
        // Both links are closed first, so that only the link named by via is open and the previous
        // exchange cannot decide which way the next command goes.
        FechaSocket();
        FechaSerial();
        // The wires outlive the connections. Without this, unread replies of one exchange could
        // answer the next, and written() would still list older frames.
        for (Wire* w : {com.get(), peer.get()}) {
            w->replies.clear();
            w->arrivals.clear();
            w->written.clear();
        }
        // A disconnection that was staged for a call which then sent nothing would otherwise
        // strike a later exchange.
        links.drop_after_write = false;
        switch (via) {
        case Via::serial:
            // A failing ASSERT leaves stage only, not the calling test, so a link that does not
            // open shows up here and again in the checks that follow.
            ASSERT_EQ(InicializaSerial(1), 1);
            com->reply_next(20, reply);
            break;
        case Via::tcp:
            ASSERT_EQ(InicializaSocket("ctl"), 1);
            peer->reply_next(10, reply);
            break;
        case Via::serial_silent:
            ASSERT_EQ(InicializaSerial(1), 1);
            break;
        case Via::tcp_silent:
            ASSERT_EQ(InicializaSocket("ctl"), 1);
            break;
        case Via::no_link:
            break;
        case Via::disconnected:
            ASSERT_EQ(InicializaSocket("ctl"), 1);
            // Set once the connection is open, so the write it acts on is the one made by the
            // export under test.
            links.drop_after_write = true;
            break;
        }
    }
    // Everything written on either link.
    std::vector<std::string> written() const {
        // Serial frames come first, then TCP frames. Since one link at most is open, comparing the
        // result with a single frame also proves that the command was sent once and not on both
        // links.
        std::vector<std::string> all = com->written;
        all.insert(all.end(), peer->written.begin(), peer->written.end());
        return all;
    }

    // Builds the text argument of an export. Used inside the call's own argument list, the string
    // s and the buffer both last until that call has returned. The buffers pile up until the
    // fixture goes, which is harmless for the few small texts of a test.
    LibString text(const std::string& s) {
        texts_.emplace_back();
        return VeltranovaConstText(&texts_.back(), s.data(), static_cast<int>(s.size()));
    }

private:
    // A deque, because adding an element at its end leaves the existing ones where they are. A
    // vector could move them on growth while a LibString returned earlier, such as the other
    // argument of the same call, still depends on its buffer.
    std::deque<VeltranovaConstTextBuf> texts_;
};

// ---- every export: its frame, time-out and trace name ----

TEST_F(Reads, EveryExportSendsItsFrameWithItsTimeOutAndTraceName) {
    // Shared by the calls of the table, so it is sized for the largest: 1008 bytes for LeStatusVB,
    // and for STVisualizacao a second buffer at offset 300 that may take 256 bytes.
    Storage<1100> buf;
    Storage<sizeof(VBOnLine)> vb;
    // The exports that fill text variables replace what these hold, so the variables must start
    // out as empty texts. The guard pattern left by the constructor would be taken for 48 existing
    // texts.
    vb.clear();
    LibString var = nullptr;
    TotalizerQueryRecord query;
    const struct {
        std::function<void()> call;
        // Where a frame has two hex digits before the bracket, they are the low byte of the sum of
        // the characters after "(". For "&T01L" that is 26 + 54 + 30 + 31 + 4C = 127 in hex, hence
        // 27; with "$" in place of "L" the sum is FF. "&S" gives 79 and "?V" gives 95. LeStatus
        // and the other plain forms send no checksum.
        std::string frame;
        std::uint32_t timeout_ms;
        // Not always the export's own name: FOX_ReadState is traced as ConsultaStatus,
        // PB_ReadState as VB_ReadState, and the two GetEncerrante exports for volume and value as
        // LeSTEncerrante.
        std::string trace_name;
    } cases[] = {
        {[&] { LeStatus(buf.data()); }, "(&S)", 1000, "LeStatus"},
        {[&] { LeStatusFid(buf.data()); }, "(&S79)", 1000, "LeStatusFid"},
        {[&] { LeStatusVB(buf.as<StatusNames>()); }, "(&S)", 1000, "LeStatusVB"},
        {[&] { LeStStatus2(buf.data()); }, "(&S)", 1000, "LeStStatus2"},
        {[&] { LeStStatus(buf.data()); }, "(&S)", 800, "LeStStatus"},
        {[&] { FOX_ReadState(buf.data()); }, "(&S)", 3000, "ConsultaStatus"},
        {[&] { VB_ReadState(&var); }, "(&S)", 1000, "VB_ReadState"},
        {[&] { PB_ReadState(); }, "(&S)", 1000, "VB_ReadState"},
        {[&] { LeVisualizacao(buf.as<DisplayRecord>()); }, "(&V)", 1000, "LeVisualizacao"},
        {[&] { VBLeVisualizacao(vb.as<VBOnLine>()); }, "(&V)", 1000, "LeVisualizacao"},
        {[&] { STVisualizacao(buf.data(), buf.data() + 300, 255); }, "(&V)", 800, "STVisualizacao"},
        {[&] { CobLeVis(buf.data()); }, "(&V)", 1000, "CobLeVis"},
        {[&] { GetVisualizacao(buf.data()); }, "(&V)", 1000, "GetVisualizacao"},
        {[&] { GetVisualizacaoId(buf.data()); }, "(?V95)", 1000, "GetVisualizacaoId"},
        {[&] { ConsultaEncerrante(buf.as<TotalizerRecord>(), 'L', text("01")); }, "(&T01L27)", 3000,
         "ConsultaEncerrante"},
        {[&] { GetEncerranteVolume(buf.data(), 1); }, "(&T01L27)", 2500, "LeSTEncerrante"},
        {[&] { GetEncerranteValor(buf.data(), 1); }, "(&T01$FF)", 2500, "LeSTEncerrante"},
        {[&] { LeSTEncerrante(buf.data(), text("$"), text("01")); }, "(&T01$FF)", 2500, "LeSTEncerrante"},
        {[&] { RefEncerrante(text("01"), '$', buf.data(), 255); }, "(&T01$FF)", 2000, "RefEncerrante"},
        {[&] {
             query = TotalizerQueryRecord{{2, '0', '1'}, {1, '$'}, {}};
             CobLeEnc(&query);
         },
         "(&T01$FF)", 3000, "CobLeEnc"},
        {[&] { LeStructEncerrante(buf.as<TotalizerTextRecord>(), text("L"), text("01")); }, "(&T01L27)", 3000,
         "LeStructEncerrante"},
        {[&] { VB_ReadTotalsCash(text("01")); }, "(&T01$FF)", 3000, "ConsultaEncerrante"},
        {[&] { VB_ReadTotalsVolume(text("01")); }, "(&T01L27)", 3000, "ConsultaEncerrante"},
        {[&] { GetEncerrante(buf.data(), text("01"), 'L'); }, "(&T01L27)", 2000, "GetEncerrante"},
    };
    files.files["marker"] = "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace_name + " " + c.frame);
        // With no answer coming, the call has to wait out its whole time-out, which is what makes
        // the time-out measurable on the fake clock.
        stage(Via::serial_silent);
        // Erased for each case, so that the file holds the two lines of this call and nothing of
        // the calls before it.
        files.files.erase(kTrace);
        // Taken after stage, so that time spent opening or closing links is not counted.
        const std::uint32_t t0 = clock.now;
        c.call();
        EXPECT_EQ(written(), std::vector<std::string>{c.frame});
        // Two drains of 100 ms on the quiet port, then the reception's own time-out.
        EXPECT_EQ(clock.now - t0, 2 * kDrainMs + c.timeout_ms);
        // The received text is empty, which leaves two blanks between "RX:" and the dash. Both
        // lines carry the same time of day even though clock.now has moved on by the time-out.
        EXPECT_EQ(files.files[kTrace], "08:15:02:347 - TX: " + c.frame + " - " + c.trace_name +
                                           "\r\n08:15:02:347 - RX:  - " + c.trace_name + "\r\n");
    }
    // The texts written into the caller's variables belong to the caller, so the test releases
    // them itself, here and for the 48 codes below.
    libstr::release(var);
    for (LibString& t : vb.as<VBOnLine>()->Codes) libstr::release(t);
}

// Null storage from the caller, and nozzle texts that make no command:
// nothing goes on the link, nothing is written, the failure value returns.
TEST_F(Reads, NothingIsSentWithoutTheCallersStorageOrAWholeNozzleCode) {
    Storage<300> buf;
    const struct {
        const char* what;
        // Exports without a result are wrapped with the comma operator to return 0, so for them
        // the comparison with failure is always met and the proof lies in the checks on the wire
        // and the buffer. The value matters for VB_ReadState (0) and for the two VB_ReadTotals
        // exports (-1).
        std::function<int()> call;
        int failure;
    } cases[] = {
        {"LeStatus", [] { return LeStatus(nullptr), 0; }, 0},
        {"LeStatusFid", [] { return LeStatusFid(nullptr), 0; }, 0},
        {"LeStatusVB", [] { return LeStatusVB(nullptr), 0; }, 0},
        {"LeStStatus2", [] { return LeStStatus2(nullptr), 0; }, 0},
        {"LeStStatus", [] { return LeStStatus(nullptr), 0; }, 0},
        {"FOX_ReadState", [] { return FOX_ReadState(nullptr), 0; }, 0},
        {"VB_ReadState", [] { return VB_ReadState(nullptr); }, 0},
        {"LeVisualizacao", [] { return LeVisualizacao(nullptr), 0; }, 0},
        {"VBLeVisualizacao", [] { return VBLeVisualizacao(nullptr), 0; }, 0},
        {"STVisualizacao, no destination", [&] { return STVisualizacao(nullptr, buf.data(), 5), 0; }, 0},
        {"STVisualizacao, no work buffer", [&] { return STVisualizacao(buf.data(), nullptr, 5), 0; }, 0},
        {"CobLeVis", [] { return CobLeVis(nullptr), 0; }, 0},
        {"GetVisualizacao", [] { return GetVisualizacao(nullptr), 0; }, 0},
        {"GetVisualizacaoId", [] { return GetVisualizacaoId(nullptr), 0; }, 0},
        {"ConsultaEncerrante", [&] { return ConsultaEncerrante(nullptr, 'L', text("01")), 0; }, 0},
        {"GetEncerranteVolume", [] { return GetEncerranteVolume(nullptr, 1), 0; }, 0},
        {"GetEncerranteValor", [] { return GetEncerranteValor(nullptr, 1), 0; }, 0},
        {"LeSTEncerrante", [&] { return LeSTEncerrante(nullptr, text("L"), text("01")), 0; }, 0},
        {"RefEncerrante", [&] { return RefEncerrante(text("01"), 'L', nullptr, 10), 0; }, 0},
        {"CobLeEnc", [] { return CobLeEnc(nullptr), 0; }, 0},
        {"LeStructEncerrante", [&] { return LeStructEncerrante(nullptr, text("L"), text("01")), 0; }, 0},
        {"GetEncerrante", [&] { return GetEncerrante(nullptr, text("01"), 'L'), 0; }, 0},
        {"VB_ReadTotalsCash, one character", [&] { return VB_ReadTotalsCash(text("1")); }, -1},
        {"VB_ReadTotalsCash, three characters", [&] { return VB_ReadTotalsCash(text("012")); }, -1},
        {"VB_ReadTotalsCash, empty", [] { return VB_ReadTotalsCash(nullptr); }, -1},
        {"VB_ReadTotalsVolume, one character", [&] { return VB_ReadTotalsVolume(text("1")); }, -1},
        {"VB_ReadTotalsVolume, empty", [] { return VB_ReadTotalsVolume(nullptr); }, -1},
    };
    for (const auto& c : cases) {
        // An open link with a complete 51 character state reply waiting: if nothing is written, it
        // is because the export refused its arguments, not because there was no link to use.
        stage(Via::serial, "(S" + std::string(48, 'L') + ")");
        buf.fill();
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_TRUE(com->written.empty()) << c.what;
        // Looks at the first and the last byte of the 300 and at the guards. An export that wrote
        // a length byte or filled the storage to its end would be noticed.
        EXPECT_TRUE(buf.guards_intact() && buf.bytes[0] == kGuard && buf.bytes[299] == kGuard) << c.what;
    }
}

// ---- status ----

const char* const kStateNames[] = {"Livre", "Pronta", "Falha", "Concluiu", "Abastecendo", "Bloqueada", "SolicitaLib"};

// The 1008 bytes LeStatusVB writes for these codes ('0' to '6' each).
StatusNames names_for(const std::string& codes) {
    StatusNames n;
    // The result is compared byte for byte, so the unused rest of each field must be zero. 1008 /
    // 48 gives 21 bytes a field: "Abastecendo" takes one length byte and 11 characters, and nine
    // zeros follow.
    std::memset(&n, 0, sizeof n);
    for (std::size_t i = 0; i < 48; ++i) {
        // The digit is the index, so '4' gives "Abastecendo". The codes must be 48 characters from
        // '0' to '6'; nothing checks this, and another character would read outside the table.
        const char* name = kStateNames[codes[i] - '0'];
        n.Names[i][0] = static_cast<u8>(std::strlen(name));
        std::memcpy(n.Names[i] + 1, name, n.Names[i][0]);
    }
    return n;
}

// Turns the states into one digit each, so that a failed comparison prints a readable line. A byte
// above 9, such as a guard value the export never overwrote, shows as '?' and matches no expected
// text.
std::string codes_of(const u8* states) {
    std::string s;
    for (std::size_t i = 0; i < 48; ++i) s += static_cast<char>(states[i] <= 9 ? '0' + states[i] : '?');
    return s;
}

// Entry k takes its state from the letter at position k after "(S". L, P, F, C, A, B and E give 0
// to 6; any other letter gives 2, and so does a position past the end of the reply.
TEST_F(Reads, StateRepliesDecodeLetterByLetterInEveryNumericAndNameFlavour) {
    const std::string L41(41, 'L');
    const struct {
        const char* what;
        Via via;
        std::string reply;
        std::string codes;  // entry k's code as a digit
        // Needed for the reply that starts with "XS": LeStatus and LeStatusFid decode it because
        // the second character is S, while LeStatusVB gives the failure name for all 48 entries.
        bool names = true;  // false: LeStatusVB leaves every name "Falha"
    } cases[] = {
        {"the letters in the order of their codes", Via::serial, "(SLPFCABE" + L41 + ")",
         "0123456" + std::string(41, '0')},
        {"35 characters: positions the reply does not cover fail", Via::serial, "(S" + std::string(32, 'C') + ")",
         std::string(32, '3') + std::string(16, '2')},
        {"an unknown letter at position 5", Via::serial, "(SLLLLXLLL" + std::string(40, 'L') + ")",
         "00002" + std::string(43, '0')},
        {"lowercase letters are not the controller's", Via::serial, "(Slpa" + std::string(45, 'B') + ")",
         "222" + std::string(45, '5')},
        {"only the first 48 letters of a longer reply", Via::tcp,
         "(S" + std::string(48, 'P') + std::string(30, 'E') + ")", std::string(48, '1')},
        {"the numeric flavours test only the second character", Via::tcp, "XS" + std::string(48, 'A') + ")",
         std::string(48, '4'), false},
        {"a state reply without letters", Via::serial, "(S)", std::string(48, '2')},
        {"one letter", Via::serial, "(SE)", "6" + std::string(47, '2')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two exports send different frames but must agree on every reply that counts as a
        // state reply. They differ only on failures, which the next test covers.
        for (auto* read : {&LeStatus, &LeStatusFid}) {
            Storage<48> states;
            stage(c.via, c.reply);
            read(states.data());
            EXPECT_EQ(codes_of(states.data()), c.codes);
            EXPECT_TRUE(states.guards_intact());
        }
        Storage<1008> names;
        stage(c.via, c.reply);
        LeStatusVB(names.as<StatusNames>());
        const StatusNames expected = names_for(c.names ? c.codes : std::string(48, '2'));
        // Compares the whole record, including the zeros after each name. The message shows the
        // first name only, so a difference further on has to be looked up in the record.
        EXPECT_EQ(std::memcmp(names.data(), &expected, sizeof expected), 0) << counted(names.data());
        EXPECT_TRUE(names.guards_intact());
    }
}

TEST_F(Reads, FailedStateRepliesGiveTheFailureStateAndSixInLeStatusFidExceptSemResposta) {
    const struct {
        const char* what;
        Via via;
        std::string reply;
        // The expected state for LeStatus and for LeStatusFid. LeStatusFid keeps 2 for silence on
        // TCP and gives 6 for the other failures, the same number that the letter E decodes to.
        u8 plain, fid;
    } cases[] = {
        {"serial silence", Via::serial_silent, "", 2, 6}, {"TCP silence: SEM RESPOSTA", Via::tcp_silent, "", 2, 2},
        {"no link: FALHA ENVIO", Via::no_link, "", 2, 6}, {"DESCONECTADO", Via::disconnected, "", 2, 6},
        {"nothing to report", Via::serial, "(0)", 2, 6},  {"another command's reply", Via::tcp, "(T01L)", 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Storage<48> plain, fid;
        // Each of the three exports gets its own stage, because a disconnection closes the link
        // and a reply can be collected only once.
        stage(c.via, c.reply);
        LeStatus(plain.data());
        stage(c.via, c.reply);
        LeStatusFid(fid.data());
        EXPECT_EQ(codes_of(plain.data()), std::string(48, static_cast<char>('0' + c.plain)));
        EXPECT_EQ(codes_of(fid.data()), std::string(48, static_cast<char>('0' + c.fid)));
        Storage<1008> names;
        stage(c.via, c.reply);
        LeStatusVB(names.as<StatusNames>());
        const StatusNames all_failed = names_for(std::string(48, '2'));
        EXPECT_EQ(std::memcmp(names.data(), &all_failed, sizeof all_failed), 0);
    }
}

// Longer than both capacities tested below, 100 and 255 characters, so both cuts are seen.
const std::string kLongStateReply = "(S" + std::string(297, 'L') + ")";  // 300 characters
// The shortest reply that covers all 48 positions: two characters of head, 48 letters and the
// bracket.
const std::string kStateReply = "(S" + std::string(48, 'B') + ")";       // 51 characters

TEST_F(Reads, RawStateFlavoursHandOverTheReplyCutToTheirCapacity) {
    const struct {
        Via via;
        std::string reply;
        std::string as_written;  // the reply, the empty text or the reply word
    } cases[] = {
        {Via::tcp, kLongStateReply, kLongStateReply},
        {Via::serial, kStateReply, kStateReply},
        {Via::serial_silent, "", ""},
        {Via::tcp_silent, "", "SEM RESPOSTA"},
        {Via::no_link, "", "FALHA ENVIO"},
        {Via::disconnected, "", "DESCONECTADO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as_written.substr(0, 20));
        Storage<256> st2;
        stage(c.via, c.reply);
        LeStStatus2(st2.data());
        // The length byte cannot hold more than 255, so the 300 character reply loses its last 45
        // characters.
        EXPECT_EQ(counted(st2.data()), c.as_written.substr(0, 255));
        EXPECT_TRUE(st2.guards_intact());

        // LeStStatus writes all 101 bytes of its field, zeros after the text.
        Storage<101> st;
        stage(c.via, c.reply);
        LeStStatus(st.data());
        const std::string text = c.as_written.substr(0, 100);
        EXPECT_EQ(counted(st.data()), text);
        // The remainder is 100 - 51 = 49 zeros for the whole state reply and nothing for the long
        // one, which fills the field.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(st.data()) + 1 + text.size(), 100 - text.size()),
                  std::string(100 - text.size(), '\0'));
        EXPECT_TRUE(st.guards_intact());

        Storage<101> fox;
        stage(c.via, c.reply);
        FOX_ReadState(fox.data());
        EXPECT_EQ(counted(fox.data()), text);
        // Unlike LeStStatus, this export leaves the rest of the field alone. For a text cut to 100
        // characters the byte looked at is index 101, already the first guard.
        EXPECT_EQ(fox.data()[1 + text.size()], kGuard);  // nothing after the text
        EXPECT_TRUE(fox.guards_intact());

        // VB_ReadState takes only a whole state reply; PB_ReadState anything.
        const std::size_t live = libstr::live_count();
        LibString var = nullptr;
        // Starting from a text that exists shows two things: a refused reply empties the variable
        // instead of leaving the old text in it, and the old text does not stay allocated.
        libstr::assign(&var, "earlier");
        stage(c.via, c.reply);
        // Of the cases here only kStateReply has 51 characters, so the other five return 0, the
        // 300 character reply among them, although it also starts with "(S".
        EXPECT_EQ(VB_ReadState(&var), c.as_written.size() == 51 ? 1 : 0);
        EXPECT_EQ(libstr::read(var), c.as_written.size() == 51 ? c.as_written : "");
        libstr::release(var);
        EXPECT_EQ(libstr::live_count(), live);  // the earlier text was released

        stage(c.via, c.reply);
        EXPECT_EQ(std::string(PB_ReadState()), c.as_written);
    }
}

// ---- display ----

using Entries = std::vector<std::pair<std::string, double>>;

// The record expected for these entries: the given ones first, then code "00" with value 0 up to
// 48. An empty list therefore stands for the empty display. More than 48 entries would be dropped
// without notice.
DisplayRecord display_of(const Entries& entries) {
    DisplayRecord d;
    for (std::size_t i = 0; i < 48; ++i) {
        const bool set = i < entries.size();
        d.Values[i] = set ? entries[i].second : 0.0;
        d.Codes[i][0] = 2;
        // Copies the two characters without a NUL, since the field is a length byte and two
        // characters: 48 values of 8 bytes and 48 codes of 3 bytes make up the 528 bytes, each of
        // them set here.
        std::memcpy(d.Codes[i] + 1, set ? entries[i].first.data() : "00", 2);
    }
    return d;
}

// One display group: the nozzle as two hex digits and the amount in hundredths as six decimal
// digits, so group(10, 250) is "0A000250". The eight characters hold only for nozzles up to 255
// and amounts from 0 to 999999; larger numbers widen the group and change the reply's length.
std::string group(int nozzle, int hundredths) {
    char g[16];
    std::snprintf(g, sizeof g, "%02X%06d", nozzle, hundredths);
    return g;
}

TEST_F(Reads, DisplayRepliesDecodeIntoBothRecordsOrGiveTheEmptyDisplay) {
    // The first k positions fuelling, position i showing i / 4.
    const auto fuelling = [](int k) {
        // The reply has 2 + 8k characters: 202 for 25 groups, 386 for 48. With 49 it has 394 and
        // is refused as a whole, not cut to the first 48 groups.
        std::string reply = "(";
        for (int i = 1; i <= k; ++i) reply += group(i, i * 25);
        return reply + ")";
    };
    // The same positions as the decoder should show them. Position 3 is sent as 75 hundredths and
    // read as 0.75. Quarters have an exact binary form, so the test can compare bytes and use ==
    // without a tolerance.
    const auto shown = [](int k) {
        Entries e;
        for (int i = 1; i <= k; ++i) e.emplace_back(protocol::hex2(static_cast<unsigned>(i)), i * 0.25);
        return e;
    };
    const struct {
        const char* what;
        Via via;
        std::string reply;
        // Left empty for every refused reply: one bad group or a wrong length discards the good
        // groups too.
        Entries entries;
    } cases[] = {
        {"two groups",
         Via::serial,
         "(01001500"
         "02000250)",
         {{"01", 15.0}, {"02", 2.5}}},
        {"entries follow the reply, not the nozzle numbers",
         Via::tcp,
         "(07000025"
         "03123450)",
         {{"07", 0.25}, {"03", 1234.5}}},
        {"25 groups, 202 characters", Via::tcp, fuelling(25), shown(25)},
        {"every position fuelling, 386 characters", Via::serial, fuelling(48), shown(48)},
        {"more groups than positions", Via::tcp, fuelling(49), {}},
        {"()", Via::serial, "()", {}},
        {"17 characters", Via::serial, "(010015000200025)", {}},
        {"not starting with (", Via::tcp, "X01001500)", {}},
        {"one group that is not a number empties all",
         Via::serial,
         "(01001500"
         "02AB0250)",
         {}},
        {"serial silence", Via::serial_silent, "", {}},
        {"SEM RESPOSTA", Via::tcp_silent, "", {}},
        {"FALHA ENVIO", Via::no_link, "", {}},
    };
    const std::size_t live = libstr::live_count();
    // Declared outside the loop on purpose: each case then finds the 48 texts of the case before,
    // which is what the count of live texts below relies on.
    Storage<sizeof(VBOnLine)> vb;
    vb.clear();  // empty texts
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DisplayRecord expected = display_of(c.entries);
        Storage<528> rec;
        stage(c.via, c.reply);
        LeVisualizacao(rec.as<DisplayRecord>());
        EXPECT_EQ(std::memcmp(rec.data(), &expected, sizeof expected), 0);  // all 528 bytes
        EXPECT_TRUE(rec.guards_intact());

        stage(c.via, c.reply);
        VBLeVisualizacao(vb.as<VBOnLine>());
        const VBOnLine& on = *vb.as<VBOnLine>();
        for (std::size_t i = 0; i < 48; ++i) {
            // Both exports decode the same reply, so the text variables must hold what the plain
            // record holds, "00" for unused entries included. That is why even an empty display
            // leaves 48 live texts.
            EXPECT_EQ(libstr::read(on.Codes[i]), counted(expected.Codes[i])) << i;
            EXPECT_EQ(on.Values[i], expected.Values[i]) << i;
        }
        EXPECT_TRUE(vb.guards_intact());
        // Each call replaces the 48 texts of the one before.
        EXPECT_EQ(libstr::live_count(), live + 48);
    }
    // The last case's texts are still held by the record. Once they are released the count must be
    // back at its starting value, which shows that no earlier set was left behind.
    for (LibString& t : vb.as<VBOnLine>()->Codes) libstr::release(t);
    EXPECT_EQ(libstr::live_count(), live);
}

TEST_F(Reads, RawDisplayFlavoursHandOverTheReplyCutToTheirCapacity) {
    // 300 characters, beyond both the 250 of CobLeVis and the 255 of the other two.
    const std::string long_reply = "(" + std::string(298, '1') + ")";
    const struct {
        Via via;
        std::string reply;
        std::string as_written;
    } cases[] = {
        {Via::tcp, long_reply, long_reply},
        {Via::serial, "(01001500)", "(01001500)"},
        {Via::tcp_silent, "", "SEM RESPOSTA"},
        {Via::no_link, "", "FALHA ENVIO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as_written.substr(0, 20));
        const struct {
            void (*read)(u8*);
            std::size_t capacity;
            const char* frame;
        } flavours[] = {{&CobLeVis, 250, "(&V)"}, {&GetVisualizacao, 255, "(&V)"}, {&GetVisualizacaoId, 255, "(?V95)"}};
        for (const auto& f : flavours) {
            Storage<256> out;
            stage(c.via, c.reply);
            f.read(out.data());
            EXPECT_EQ(counted(out.data()), c.as_written.substr(0, f.capacity)) << f.capacity;
            // The first byte after the text, wherever the text ends. The storage is 256 bytes for
            // all three, so for CobLeVis it is this check, at index 251, and not the guards, that
            // catches a text longer than 250.
            EXPECT_EQ(out.data()[1 + std::min(c.as_written.size(), f.capacity)], kGuard);
            EXPECT_TRUE(out.guards_intact());
            // Without a link nothing reaches a wire, so there is no frame to compare.
            if (c.via != Via::no_link) {
                EXPECT_EQ(written(), std::vector<std::string>{f.frame});
            }
        }
        // STVisualizacao: cut to n into the work buffer, copied into the destination.
        for (u8 n : {u8{0}, u8{5}, u8{255}}) {
            Storage<256> dest;
            Storage<256> work;
            stage(c.via, c.reply);
            STVisualizacao(dest.data(), work.data(), n);
            EXPECT_EQ(counted(work.data()), c.as_written.substr(0, n)) << int{n};
            EXPECT_EQ(counted(dest.data()), c.as_written.substr(0, n)) << int{n};
            const std::size_t used = 1 + std::min<std::size_t>(c.as_written.size(), n);
            EXPECT_EQ(work.data()[used], kGuard) << int{n};  // nothing past the text, nor past n + 1 bytes
            EXPECT_EQ(dest.data()[used], kGuard) << int{n};
            EXPECT_TRUE(dest.guards_intact() && work.guards_intact());
        }
    }
}

// ---- totalizers ----

std::string value_text(double v) {
    // Two decimals are enough for totals in hundredths, and they show the failure values as
    // "-1.00" and "-2.00".
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// The ten exports, each asked for nozzle 01 and showing its result as text.
struct TotalsFlavour {
    const char* name;
    // Passed to the reply builder, so that most replies answer the kind that was asked for, '$' or
    // 'L'.
    char kind;  // the kind it asks for
    std::function<std::string()> call;
};

TEST_F(Reads, TotalizerRepliesInEachOfTheTenForms) {
    Storage<256> buf;
    // The three records get storage of exactly their own size, so their guards begin right after
    // the last field. Each is filled again before every call.
    Storage<16> rec16;
    Storage<12> rec12;
    Storage<14> rec14;
    // Called after the export through the comma operator, which finishes its left side first, so
    // the buffer is read only when the reply has been written.
    const auto text_result = [&] {
        EXPECT_TRUE(buf.guards_intact());
        return counted(buf.data());
    };
    const TotalsFlavour flavours[] = {
        {"ConsultaEncerrante", 'L',
         [&] {
             ConsultaEncerrante(rec16.as<TotalizerRecord>(), 'L', text("01"));
             EXPECT_TRUE(rec16.guards_intact());
             const TotalizerRecord& r = *rec16.as<TotalizerRecord>();
             return counted(r.Nozzle) + " " + value_text(r.Value);
         }},
        {"GetEncerranteVolume", 'L', [&] { return GetEncerranteVolume(buf.data(), 1), text_result(); }},
        {"GetEncerranteValor", '$', [&] { return GetEncerranteValor(buf.data(), 1), text_result(); }},
        {"LeSTEncerrante", 'L', [&] { return LeSTEncerrante(buf.data(), text("L"), text("01")), text_result(); }},
        {"RefEncerrante", 'L', [&] { return RefEncerrante(text("01"), 'L', buf.data(), 255), text_result(); }},
        {"CobLeEnc", 'L',
         [&] {
             // The query record is input and output at once: nozzle and kind are read from it, and
             // the digits are written back to the same record.
             TotalizerQueryRecord& q = *rec14.as<TotalizerQueryRecord>();
             q.Nozzle[0] = 2, q.Nozzle[1] = '0', q.Nozzle[2] = '1', q.Kind[0] = 1, q.Kind[1] = 'L';
             CobLeEnc(&q);
             EXPECT_TRUE(rec14.guards_intact());
             return counted(q.Digits);
         }},
        {"LeStructEncerrante", 'L',
         [&] {
             LeStructEncerrante(rec12.as<TotalizerTextRecord>(), text("L"), text("01"));
             EXPECT_TRUE(rec12.guards_intact());
             const TotalizerTextRecord& r = *rec12.as<TotalizerTextRecord>();
             return counted(r.Nozzle) + " " + counted(r.Digits);
         }},
        {"VB_ReadTotalsCash", '$', [&] { return std::to_string(VB_ReadTotalsCash(text("01"))); }},
        {"VB_ReadTotalsVolume", 'L', [&] { return std::to_string(VB_ReadTotalsVolume(text("01"))); }},
        {"GetEncerrante", 'L', [&] { return GetEncerrante(buf.data(), text("01"), 'L'), text_result(); }},
    };
    using Reply = std::function<std::string(char kind)>;
    const Reply none = [](char) { return std::string(); };
    const struct {
        const char* what;
        Via via;
        Reply reply;
        // The short form has 16 characters: in "(TL0100123456xx)" the nozzle is at offset 3 and
        // eight digits start at offset 5, so 00123456 becomes 1234.56 or "001234,56". The long
        // form has 18 characters and ten digits; RefEncerrante, CobLeEnc, LeStructEncerrante and
        // both VB_ReadTotals exports refuse it. GetEncerrante hands over the reply text whatever
        // its form.
        std::array<const char*, 10> results;  // in the order of the flavours
    } cases[] = {
        {"short form",
         Via::serial,
         [](char k) { return std::string("(T") + k + "0100123456xx)"; },
         {"01 1234.56", "001234,56", "001234,56", "001234,56", "(01)001234,56", "00123456", "01 00123456", "123456",
          "123456", "(TL0100123456xx)"}},
        {"long form",
         Via::tcp,
         [](char k) { return std::string("(T") + k + "010000123456xx)"; },
         {"01 1234.56", "00001234,56", "00001234,56", "00001234,56", "", "", "99 99999999", "-1", "-1",
          "(TL010000123456xx)"}},
        {"digits that are not a number",
         Via::serial,
         [](char k) { return std::string("(T") + k + "0100AB3456xx)"; },
         {"00 -1.00", "00AB34,56", "00AB34,56", "00AB34,56", "(01)00AB34,56", "00AB3456", "01 00AB3456", "-1", "-1",
          "(TL0100AB3456xx)"}},
        {"another nozzle's reply",
         Via::serial,
         [](char k) { return std::string("(T") + k + "0200123456xx)"; },
         {"02 1234.56", "001234,56", "001234,56", "001234,56", "(02)001234,56", "00123456", "02 00123456", "-1", "-1",
          "(TL0200123456xx)"}},
        {"another kind's reply",
         Via::serial,
         [](char) { return std::string("(TU0100123456xx)"); },
         {"01 1234.56", "001234,56", "001234,56", "001234,56", "(01)001234,56", "00123456", "01 00123456", "-1", "-1",
          "(TU0100123456xx)"}},
        {"17 characters",
         Via::serial,
         [](char k) { return std::string("(T") + k + "01001234567xx)"; },
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", "(TL01001234567xx)"}},
        {"serial silence",
         Via::serial_silent,
         none,
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", ""}},
        {"SEM RESPOSTA",
         Via::tcp_silent,
         none,
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", "SEM RESPOSTA"}},
        {"no link: FALHA ENVIO",
         Via::no_link,
         none,
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", "FALHA ENVIO"}},
        {"DESCONECTADO",
         Via::disconnected,
         none,
         {"00 -2.00", "FALHA", "FALHA", "FALHA", "", "", "00 99999999", "-1", "-1", "DESCONECTADO"}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < 10; ++i) {
            const TotalsFlavour& f = flavours[i];
            // The flavours share these buffers, so without the refill an export that wrote nothing
            // would show the result of the one before it.
            buf.fill();
            rec16.fill();
            rec12.fill();
            rec14.fill();
            stage(c.via, c.reply(f.kind));
            EXPECT_EQ(f.call(), c.results[i]) << c.what << ": " << f.name;
        }
    }
}

TEST_F(Reads, TotalizerCommandsTakeNozzleAndKindFromTheArgumentsAsEachFlavourSays) {
    Storage<256> buf;
    TotalizerRecord rec;
    TotalizerTextRecord text_rec;
    TotalizerQueryRecord query;
    // Fills a fresh query for nozzle 01 and sends it. An empty kind gives a length byte of 0 and a
    // NUL character; otherwise the field's single character is the first one of the text.
    const auto cob = [&](std::string kind) {
        query =
            TotalizerQueryRecord{{2, '0', '1'}, {static_cast<u8>(kind.size()), kind.empty() ? u8{0} : u8(kind[0])}, {}};
        CobLeEnc(&query);
    };
    const struct {
        const char* what;
        std::function<void()> call;
        // The checksum is left to protocol::append_checksum, because this test is about the
        // arguments. The frames with written-out checksums are in the first test.
        std::string head;  // the frame is the head and its checksum
    } cases[] = {
        {"ConsultaEncerrante: any other kind asks for the volume", [&] { ConsultaEncerrante(&rec, 'x', text("01")); },
         "(&T01L"},
        {"ConsultaEncerrante: l passes unchanged", [&] { ConsultaEncerrante(&rec, 'l', text("01")); }, "(&T01l"},
        {"ConsultaEncerrante: $", [&] { ConsultaEncerrante(&rec, '$', text("01")); }, "(&T01$"},
        {"ConsultaEncerrante: a NUL kind", [&] { ConsultaEncerrante(&rec, 0, text("01")); }, "(&T01L"},
        {"ConsultaEncerrante: the first two characters", [&] { ConsultaEncerrante(&rec, 'L', text("0123")); },
         "(&T01L"},
        {"ConsultaEncerrante: a shorter nozzle text as it is", [&] { ConsultaEncerrante(&rec, 'L', text("7")); },
         "(&T7L"},
        {"GetEncerranteVolume: the number in hexadecimal", [&] { GetEncerranteVolume(buf.data(), 10); }, "(&T0AL"},
        {"GetEncerranteVolume: 255", [&] { GetEncerranteVolume(buf.data(), 255); }, "(&TFFL"},
        {"GetEncerranteValor: 0", [&] { GetEncerranteValor(buf.data(), 0); }, "(&T00$"},
        {"LeSTEncerrante: the whole kind text", [&] { LeSTEncerrante(buf.data(), text("L$"), text("0123")); },
         "(&T01L$"},
        {"LeSTEncerrante: an empty kind text", [&] { LeSTEncerrante(buf.data(), nullptr, text("01")); }, "(&T01"},
        {"RefEncerrante: l asks for the volume", [&] { RefEncerrante(text("012"), 'l', buf.data(), 9); }, "(&T01L"},
        {"LeStructEncerrante: the whole nozzle text, the kind's first character",
         [&] { LeStructEncerrante(&text_rec, text("$x"), text("012")); }, "(&T012$"},
        {"LeStructEncerrante: an empty kind asks for the volume",
         [&] { LeStructEncerrante(&text_rec, nullptr, text("01")); }, "(&T01L"},
        {"GetEncerrante: nozzle text and kind unchanged", [&] { GetEncerrante(buf.data(), text("1"), 'U'); }, "(&T1U"},
        {"VB_ReadTotalsVolume: the first two characters", [&] { VB_ReadTotalsVolume(text("012")); }, "(&T01L"},
        {"VB_ReadTotalsCash", [&] { VB_ReadTotalsCash(text("0A")); }, "(&T0A$"},
        {"CobLeEnc: $", [&] { cob("$"); }, "(&T01$"},
        {"CobLeEnc: an empty kind field", [&] { cob(""); }, "(&T01L"},
        {"CobLeEnc: another letter", [&] { cob("l"); }, "(&T01L"},
    };
    for (const auto& c : cases) {
        // Only the command matters here, so no reply is scripted. The wait for the time-out passes
        // on the fake clock.
        stage(Via::serial_silent);
        c.call();
        EXPECT_EQ(written(), std::vector<std::string>{protocol::append_checksum(c.head)}) << c.what;
    }
    // The record shows the kind that was asked for.
    cob("");
    // The kind field came in empty and now holds length 1 and 'L', so the caller can see which
    // total was asked for.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.Kind), 2), std::string("\1L", 2));
    cob("$");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.Kind), 2), std::string("\1$", 2));
    query = TotalizerQueryRecord{{2, '0', '1'}, {2, '$'}, {}};  // a length byte past the field's room
    // The '$' counts only with a length byte of exactly 1. With 2 the field is treated like any
    // other kind: the volume is asked for and the field is rewritten to "L".
    CobLeEnc(&query);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.Kind), 2), std::string("\1L", 2));
}

TEST_F(Reads, TotalizerRecordsAreWrittenWholeAtTheirOffsets) {
    Storage<16> rec;
    // The last digits are 25 because 1234.25 has an exact binary form; 1234.56 has not, and
    // comparing its bytes would depend on how the decoder computes it.
    stage(Via::serial, "(TL0100123425xx)");
    ConsultaEncerrante(rec.as<TotalizerRecord>(), 'L', text("01"));
    const double total = 1234.25;
    // The double starts at offset 8, so three bytes of nozzle are followed by five bytes of
    // padding. They must be zero as well, which the refill with guard bytes before the second call
    // makes visible.
    u8 expected[16] = {2, '0', '1', 0, 0, 0, 0, 0};
    std::memcpy(expected + 8, &total, 8);
    EXPECT_EQ(std::memcmp(rec.data(), expected, 16), 0);
    EXPECT_TRUE(rec.guards_intact());

    rec.fill();
    // The one failure with its own value: a lost link gives -2.0 where the other failures give
    // -1.0.
    stage(Via::disconnected);
    ConsultaEncerrante(rec.as<TotalizerRecord>(), 'L', text("01"));
    const double disconnected = -2.0;
    u8 failed[16] = {2, '0', '0', 0, 0, 0, 0, 0};
    std::memcpy(failed + 8, &disconnected, 8);
    EXPECT_EQ(std::memcmp(rec.data(), failed, 16), 0);

    Storage<12> text_rec;
    stage(Via::tcp, "(T$0798765432zz)");
    LeStructEncerrante(text_rec.as<TotalizerTextRecord>(), text("$"), text("07"));
    // An octal escape takes at most three digits, so \002 is the length of "07" and \010 is the
    // length 8 of the digits that follow it. The explicit 12 keeps the string's own NUL terminator
    // out of the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text_rec.data()), 12), std::string("\00207\01098765432", 12));
    EXPECT_TRUE(text_rec.guards_intact());

    // CobLeEnc writes only its digits field (and the kind it fixed).
    Storage<14> query;
    TotalizerQueryRecord& q = *query.as<TotalizerQueryRecord>();
    // The kind is valid already, so the export has no reason to change it, and the whole record
    // can be compared with the nozzle and kind set here.
    q.Nozzle[0] = 2, q.Nozzle[1] = '0', q.Nozzle[2] = '7', q.Kind[0] = 1, q.Kind[1] = '$';
    stage(Via::tcp, "(T$0798765432zz)");
    CobLeEnc(&q);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.data()), 14), std::string("\00207\1$\01098765432", 14));
    EXPECT_TRUE(query.guards_intact());
}

TEST_F(Reads, RefEncerranteCutsToTheCallersCapacity) {
    // The full text has 13 characters: four for "(01)", six digits, the comma and two decimals. 13
    // is the exact fit, and 14 shows that spare room is neither counted in the length nor written
    // to.
    for (u8 capacity : {u8{0}, u8{1}, u8{5}, u8{13}, u8{14}}) {
        Storage<256> buf;
        stage(Via::serial, "(T$0100123456xx)");
        RefEncerrante(text("01"), '$', buf.data(), capacity);
        const std::string full = "(01)001234,56";
        EXPECT_EQ(counted(buf.data()), full.substr(0, capacity)) << int{capacity};
        EXPECT_EQ(buf.data()[1 + std::min<std::size_t>(capacity, full.size())], kGuard) << int{capacity};
    }
}

// ---- random replies ----

// Every export of the three families against replies of random characters
// at each length it accepts (and at random lengths): whatever comes, the
// caller's storage is written within its bounds and the result is one the
// flavour can give.
TEST_F(Reads, RandomRepliesStayInsideTheCallersStorageAndGiveTheFlavoursValues) {
    // A fixed seed, and numbers taken with % instead of a library distribution, whose results
    // differ between implementations: a failing round comes back the same on every run.
    std::mt19937 rng(20240611);
    // Holds the characters the decoders look for, so that random text comes close to valid
    // replies, and a few they must survive: brackets in the middle, a sign, a blank, a NUL and
    // 0xFF, which is negative where char is signed.
    const std::string alphabet = std::string("0123456789ABCDEFLPSTUVX$l()(),- ") + '\0' + "\xff";
    const auto random_text = [&](std::size_t n) {
        std::string s(n, ' ');
        for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
        return s;
    };
    // A reply of n characters, often with the frame's own head so that the
    // decoding paths are reached.
    const auto reply_of = [&](std::size_t n, const std::string& head) {
        std::string r = random_text(n);
        // Short replies take only as much of the head as fits: with n = 3, "(TL01" becomes "(TL".
        // The replacement never changes the length, which is what the expectations below are based
        // on.
        if (rng() % 2) r.replace(0, std::min(n, head.size()), head.substr(0, n));
        // The length is tested because back() on an empty string is undefined.
        if (rng() % 2 && n > 0) r.back() = ')';
        return r;
    };
    const auto length_of = [&](std::initializer_list<std::size_t> accepted) {
        // One reply in four has a length from 0 to 259, so empty replies and replies just over the
        // 255 character capacity also occur.
        if (rng() % 4 == 0) return static_cast<std::size_t>(rng() % 260);
        return *(accepted.begin() + rng() % accepted.size());
    };
    const std::string names[] = {"Livre", "Pronta", "Falha", "Concluiu", "Abastecendo", "Bloqueada", "SolicitaLib"};

    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        // Status.
        {
            const std::string r = reply_of(length_of({51, 35, 75, 3}), "(S");
            const bool state_reply = r.size() >= 2 && r[1] == 'S';
            Storage<48> states;
            stage(Via::tcp, r);
            LeStatus(states.data());
            // Random letters may give any state, so only the range is checked: up to 6 for a state
            // reply, and at most the failure state 2 for anything else.
            for (std::size_t i = 0; i < 48; ++i) EXPECT_LE(states.data()[i], state_reply ? 6 : 2);
            EXPECT_TRUE(states.guards_intact());
            stage(Via::tcp, r);
            LeStatusFid(states.data());
            const u8 failed = r.empty() ? 2 : 6;  // nothing arrived: SEM RESPOSTA
            // The condition on state_reply sits in the loop header, so the loop does not run at
            // all for state replies.
            for (std::size_t i = 0; i < 48 && !state_reply; ++i) EXPECT_EQ(states.data()[i], failed);
            Storage<1008> n;
            stage(Via::tcp, r);
            LeStatusVB(n.as<StatusNames>());
            for (std::size_t i = 0; i < 48; ++i) {
                const u8* field = n.as<StatusNames>()->Names[i];
                EXPECT_NE(std::find(std::begin(names), std::end(names), counted(field)), std::end(names));
            }
            EXPECT_TRUE(n.guards_intact());
            const std::string as_written = r.empty() ? "SEM RESPOSTA" : r;
            Storage<256> raw;
            stage(Via::tcp, r);
            LeStStatus2(raw.data());
            EXPECT_EQ(counted(raw.data()), as_written.substr(0, 255));
            EXPECT_TRUE(raw.guards_intact());
            for (auto* read : {&LeStStatus, &FOX_ReadState}) {
                Storage<101> st;
                stage(Via::tcp, r);
                read(st.data());
                EXPECT_EQ(counted(st.data()), as_written.substr(0, 100));
                EXPECT_TRUE(st.guards_intact());
            }
            LibString var = nullptr;
            stage(Via::tcp, r);
            // The length alone decides: 51 random characters are accepted even when they do not
            // start with "(S".
            EXPECT_EQ(VB_ReadState(&var), r.size() == 51 ? 1 : 0);
            libstr::release(var);
            stage(Via::tcp, r);
            // The result is a C string, so the comparison ends at the first NUL of the reply. When
            // there is none, find returns npos and substr keeps the whole text.
            EXPECT_EQ(std::string(PB_ReadState()), as_written.substr(0, as_written.find('\0')));
        }
        // Display.
        {
            // From 0 to 50 groups, so that the empty reply form "()" and the two counts above the
            // limit of 48 come up as well.
            const std::size_t groups = rng() % 51;
            const std::string r = reply_of(length_of({2 + 8 * groups}), "(");
            const std::size_t n = r.size();
            // The outer form a display reply needs before any group is decoded: an opening bracket
            // and 1 to 48 whole groups. The closing character is not part of it.
            const bool framed = n >= 10 && n <= 2 + 8 * 48 && (n - 2) % 8 == 0 && r[0] == '(';
            Storage<528> rec;
            stage(Via::tcp, r);
            LeVisualizacao(rec.as<DisplayRecord>());
            const DisplayRecord& d = *rec.as<DisplayRecord>();
            for (std::size_t i = 0; i < 48; ++i) {
                EXPECT_TRUE(std::isfinite(d.Values[i]));
                EXPECT_EQ(d.Codes[i][0], 2);
                // Entries that no group covers must be empty: "00" and "0.00" joined give
                // "000.00". Covered entries are not pinned down, because one group that is not a
                // number empties them all.
                if (!framed || i >= (n - 2) / 8) {
                    EXPECT_EQ(counted(d.Codes[i]) + value_text(d.Values[i]), "000.00");
                }
            }
            EXPECT_TRUE(rec.guards_intact());
            Storage<sizeof(VBOnLine)> vb;
            vb.clear();
            stage(Via::tcp, r);
            VBLeVisualizacao(vb.as<VBOnLine>());
            for (std::size_t i = 0; i < 48; ++i) {
                EXPECT_EQ(libstr::read(vb.as<VBOnLine>()->Codes[i]), counted(d.Codes[i]));
                EXPECT_EQ(vb.as<VBOnLine>()->Values[i], d.Values[i]);
                // The record is new in each round, so its texts are released here, after the
                // comparison with the plain record.
                libstr::release(vb.as<VBOnLine>()->Codes[i]);
            }
            EXPECT_TRUE(vb.guards_intact());
            const std::string as_written = r.empty() ? "SEM RESPOSTA" : r;
            const u8 cut = static_cast<u8>(rng() % 256);
            Storage<256> dest, work;
            stage(Via::tcp, r);
            STVisualizacao(dest.data(), work.data(), cut);
            EXPECT_EQ(counted(dest.data()), as_written.substr(0, cut));
            EXPECT_EQ(work.data()[1 + std::min<std::size_t>(as_written.size(), cut)], kGuard);
            EXPECT_TRUE(dest.guards_intact() && work.guards_intact());
            // Exactly a length byte and 250 characters, so that here the guards catch a text that
            // is longer.
            Storage<251> cob;
            stage(Via::tcp, r);
            CobLeVis(cob.data());
            EXPECT_EQ(counted(cob.data()), as_written.substr(0, 250));
            EXPECT_TRUE(cob.guards_intact());
            for (auto* read : {&GetVisualizacao, &GetVisualizacaoId}) {
                Storage<256> out;
                stage(Via::tcp, r);
                read(out.data());
                EXPECT_EQ(counted(out.data()), as_written.substr(0, 255));
                EXPECT_TRUE(out.guards_intact());
            }
        }
        // Totalizers.
        {
            const std::string r = reply_of(length_of({16, 18}), "(TL01");
            const bool accepted = r.size() == 16 || r.size() == 18;
            const bool short_form = r.size() == 16;
            Storage<16> rec;
            stage(Via::tcp, r);
            ConsultaEncerrante(rec.as<TotalizerRecord>(), 'L', text("01"));
            const TotalizerRecord& t = *rec.as<TotalizerRecord>();
            // Either the failure record or a nozzle copied from the reply. The value is left open
            // in the second case, since the digits are random.
            EXPECT_TRUE((counted(t.Nozzle) == "00" && t.Value == -1.0) ||
                        (accepted && counted(t.Nozzle) == r.substr(3, 2)))
                << r;
            EXPECT_TRUE(rec.guards_intact());
            Storage<256> buf;
            stage(Via::tcp, r);
            GetEncerranteVolume(buf.data(), 1);
            // The last two digits before the trailing three characters become the decimals: 16
            // characters give six digits, a comma and two, 18 give eight, a comma and two. The
            // digits are not checked for being numeric.
            EXPECT_EQ(counted(buf.data()),
                      accepted ? r.substr(5, r.size() - 10) + "," + r.substr(r.size() - 5, 2) : "FALHA");
            EXPECT_TRUE(buf.guards_intact());
            // From 0 to 19, on both sides of the 13 characters the full text has.
            const u8 capacity = static_cast<u8>(rng() % 20);
            Storage<256> ref;
            stage(Via::tcp, r);
            RefEncerrante(text("01"), 'L', ref.data(), capacity);
            EXPECT_EQ(ref.data()[0], short_form ? std::min<u8>(capacity, 13) : 0);
            // The byte after the text, found through the length just written, must be untouched:
            // for an empty text that is index 1.
            EXPECT_EQ(ref.data()[1 + ref.data()[0]], kGuard);
            Storage<14> query;
            TotalizerQueryRecord& q = *query.as<TotalizerQueryRecord>();
            q.Nozzle[0] = 2, q.Nozzle[1] = '0', q.Nozzle[2] = '1', q.Kind[0] = 1, q.Kind[1] = 'L';
            stage(Via::tcp, r);
            CobLeEnc(&q);
            // Only the 16 character form carries the eight digits the field has room for; any
            // other length leaves the digits empty.
            EXPECT_EQ(q.Digits[0], short_form ? 8 : 0);
            EXPECT_TRUE(query.guards_intact());
            Storage<12> text_rec;
            stage(Via::tcp, r);
            LeStructEncerrante(text_rec.as<TotalizerTextRecord>(), text("L"), text("01"));
            const TotalizerTextRecord& tr = *text_rec.as<TotalizerTextRecord>();
            EXPECT_EQ(counted(tr.Nozzle), short_form ? r.substr(3, 2) : "99");
            EXPECT_TRUE(text_rec.guards_intact());
            stage(Via::tcp, r);
            const int hundredths = VB_ReadTotalsVolume(text("01"));
            // A total may come back only for a short reply to this very question, kind L and
            // nozzle 01. Even then -1 is allowed, since the random digits may not form a number.
            EXPECT_TRUE(hundredths == -1 || (short_form && r.compare(0, 5, "(TL01") == 0)) << r;
            Storage<256> raw;
            stage(Via::tcp, r);
            GetEncerrante(raw.data(), text("01"), 'L');
            EXPECT_EQ(counted(raw.data()), (r.empty() ? std::string("SEM RESPOSTA") : r).substr(0, 255));
            EXPECT_TRUE(raw.guards_intact());
        }
    }
}

}  // namespace
