// Soak test: the library natively against the simulator for a long stretch
// of exchanges in every export family, with the controller misbehaving at
// random (from a fixed seed) between calls, once per drain mode; and eight
// threads calling at once over one link.
//
// Environment:
//   VN_SOAK_SECONDS   length of each drain mode's run (default 30)
//   VN_SOAK_THREADS_SECONDS  length of the threads run (default 20)
//   VN_SOAK_SEED      the random seed (default 1771)
//   VN_SOAK_FAULTS    percentage of calls that get a fault (default 20)
//   VN_SOAK_LINK      tcp (default) or pty: the link the drain-mode runs use
//                     (on the pty there is no connection to drop)
//
// The controller alternates every kAckReplyCalls calls between leaving the
// sale acknowledgements unanswered and answering them (simulator:
// ackreply), so the quick drain's accounting meets both.
//
// What each run asserts: every call ends within its export's time-outs plus
// the drains plus a margin; a call made with no fault in force returns what
// the station holds for that very command; no call, faulted or not, returns
// the answer of another command (nozzle codes, event numbers, record
// numbers, tags in the replies tell them apart); every sale queued is
// captured exactly once (as the simulator's acknowledged IDs show) or still
// in the buffer; the library's texts balance; memory and descriptors stay
// flat.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "boundary/lib_string.h"
#include "engine/engine.h"
#include "sim_fixture.h"

namespace {

using namespace simtest;

long env_long(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

std::string hex2(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", n);
    return b;
}

std::string dec4(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%04d", n);
    return b;
}

// A frame with its checksum: the 8-bit sum of the characters after "(".
std::string frame(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    return "(" + body + hex2(static_cast<int>(sum & 0xFF)) + ")";
}

bool is_frame(const std::string& s) { return s.size() >= 2 && s.front() == '(' && s.back() == ')'; }

// A reply handed out as it came that holds the answer twice (the
// controller sent it twice and both copies arrived in one reception).
bool doubled(const std::string& s) {
    return s.size() >= 4 && s.size() % 2 == 0 && s.compare(0, s.size() / 2, s, s.size() / 2, s.size() / 2) == 0;
}

// A control client that reads in large pieces (the frame log can be long).
class Ctl {
public:
    explicit Ctl(int port) : s_(connect_tcp(port)) {}
    std::vector<std::string> cmd(const std::string& line) {
        s_->write(line + "\n");
        std::vector<std::string> out;
        for (;;) {
            std::size_t eol;
            while ((eol = buf_.find('\n')) == std::string::npos) {
                std::string more = s_->read(65536, 20);
                if (more.empty() && s_->eof) return out;
                buf_ += more;
            }
            out.push_back(buf_.substr(0, eol));
            buf_.erase(0, eol + 1);
            if (out.back() == "ok" || out.back().rfind("err", 0) == 0) return out;
        }
    }
    void must(const std::string& line) {
        const std::vector<std::string> r = cmd(line);
        ASSERT_FALSE(r.empty()) << line;
        ASSERT_EQ(r.back(), "ok") << line;
    }

private:
    std::unique_ptr<Stream> s_;
    std::string buf_;
};

// Resident set (pages) and open descriptors of this process.
long rss_pages() {
    long size = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return rss;
}

int fd_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the descriptor of the listing itself
}

// The per-position facts of the station the checks rely on.
constexpr int kSaleNozzle = 1;  // sales go on position 1; the other positions' totals stay put
constexpr int kDisplayPos = 40;
const char* const kStatusText = "SOAK5A5A0123456789ABCDEF01234567";  // 32 characters
std::string event_text(int n) { return "(LL" + dec4(n) + "SOAKEVENT)"; }
std::string tag_text(int pos) { return "SOAKTAG0000000" + std::to_string(10 + pos); }  // 16 characters
double volume_total(int pos) { return pos * 1000.01; }

// A call's outcome as the checks see it.
enum class Outcome { right, failed, wrong };

// Station setup shared by both runs: events, tags, module status, the
// display position fuelling.
void set_up_station(Ctl& ctl) {
    ctl.must("reset");
    for (int n = 1; n <= 80; ++n) ctl.must("event " + std::to_string(n) + " " + event_text(n));
    for (int p = 1; p <= 40; ++p) ctl.must("tag " + std::to_string(p) + " " + tag_text(p) + " 0001000200030004");
    ctl.must(std::string("module status=") + kStatusText);
    ctl.must("nozzle " + std::to_string(kDisplayPos) + " state=A display=1234");
}

// ---- the operations: one or a few exports each, with their time budget ----

struct Budget {
    int exchanges;    // exchanges the call may make
    long timeout_ms;  // the sum of their time-outs
};

// A hang detector, not a timing: several times what the call's exchanges
// may take (their time-outs and drains), so a busy machine does not trip it
// and a call that waits on and on does.
long budget_ms(const Budget& b) { return 4 * (b.timeout_ms + b.exchanges * 2L * vn::kDrainMs) + 2000; }

struct Op {
    const char* family;
    const char* name;
    Budget budget;
    bool sale_read;
};

// The single-thread soak's state: what the test knows of the station.
struct Soak {
    Ctl* ctl = nullptr;
    int tcp_port = 0;
    int com = 0;  // the pty's COM number when the run is on the pty, else 0
    std::mt19937 rng;
    int queued = 0;       // sales queued (IDs 1..queued)
    int stored_last = 0;  // highest sale number stored
    std::vector<int> stored;
    int records_max = 0;
    LibString vb_sale = nullptr;
    LibString tag_vars[6] = {};

    bool junk_in_force = false;  // the answer comes with junk in front
    long junk_kept = 0;          // status texts read from the junk and the answer
    long doubled_kept = 0;       // replies that came back as two copies of the answer
    long copies_dropped = 0;     // sale reads that gave a late copy of a stored sale: read again, dropped
    long presented_again = 0;    // ... and the second read showed the same sale: acknowledged again
    std::string last_reply;      // the text a judged reply held, for the report

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

// Stores a sale read with the given number; true when it is new. A read of
// the number already stored is the same sale again (its acknowledgement was
// lost): it is acknowledged again, not stored twice.
bool capture(Soak& s, int number) {
    if (number == s.stored_last) return false;
    s.stored.push_back(number);
    s.stored_last = number;
    return true;
}

// A sale read is right when it presents the sale after the last stored (or
// that one again), wrong when it presents any other number.
Outcome judge_sale_number(const Soak& s, int number) {
    if (number == s.stored_last || number == s.stored_last + 1) return Outcome::right;
    return Outcome::wrong;
}

Outcome run_op(Soak& s, int which) {
    const int pos = s.pick(2, 39);
    const std::string code = hex2(pos);
    VeltranovaConstTextBuf b1, b2;
    switch (which) {
    case 0: {  // status
        unsigned char st[VELTRANOVA_POSITIONS];
        std::memset(st, 0xEE, sizeof st);
        LeStatus(st);
        if (st[kDisplayPos - 1] == 4 && st[0] == 0) return Outcome::right;
        return std::all_of(st, st + VELTRANOVA_POSITIONS, [](unsigned char c) { return c == 2; }) ? Outcome::failed
                                                                                                  : Outcome::wrong;
    }
    case 1: {  // status, NUL-terminated text
        const std::string r = PB_ReadState();
        s.last_reply = r;
        if (r.size() == 51 && r.rfind("(S", 0) == 0) return Outcome::right;
        if (r.size() == 102 && doubled(r) && r.rfind("(S", 0) == 0) {  // its own answer, twice
            ++s.doubled_kept;
            return Outcome::failed;
        }
        return is_frame(r) ? Outcome::wrong : Outcome::failed;
    }
    case 2: {  // display
        DisplayRecord d;
        std::memset(&d, 0, sizeof d);
        LeVisualizacao(&d);
        const std::string c0(reinterpret_cast<char*>(d.Codes[0] + 1), d.Codes[0][0]);
        if (c0 == hex2(kDisplayPos) && std::fabs(d.Values[0] - 12.34) < 1e-6) return Outcome::right;
        return c0 == "00" ? Outcome::failed : Outcome::wrong;
    }
    case 3: {  // totals
        TotalizerRecord t;
        std::memset(&t, 0, sizeof t);
        ConsultaEncerrante(&t, 'L', VeltranovaConstText(&b1, code.c_str(), 2));
        const std::string n(reinterpret_cast<char*>(t.Nozzle + 1), t.Nozzle[0]);
        if (n == code && std::fabs(t.Value - volume_total(pos)) < 0.005) return Outcome::right;
        return n == "00" && t.Value < 0 ? Outcome::failed : Outcome::wrong;
    }
    case 4: {  // ppl
        const double v = LePPL2(pos);
        if (v == 4000.0 + pos) return Outcome::right;
        return v < 0 ? Outcome::failed : Outcome::wrong;
    }
    case 5: {  // modes
        const unsigned char c = AutoLibera(VeltranovaConstText(&b1, code.c_str(), 2));
        return c == 1 ? Outcome::right : c == 0 ? Outcome::failed : Outcome::wrong;
    }
    case 6: {  // price: the digits the position already has
        const std::string digits = std::to_string(4000 + pos);
        const int r =
            VB_SetPrice(VeltranovaConstText(&b1, code.c_str(), 2), VeltranovaConstText(&b2, digits.c_str(), 4));
        return r == 1 ? Outcome::right : r == 0 ? Outcome::failed : Outcome::wrong;
    }
    case 7: {  // preset
        const unsigned char c = Preset(VeltranovaConstText(&b1, code.c_str(), 2), 50.0);
        return c == 1 ? Outcome::right : c == 0 ? Outcome::failed : Outcome::wrong;
    }
    case 8: {  // records: the record of a sale queued earlier carries its number at 34-37
        if (s.records_max == 0) return Outcome::right;
        const int n = s.pick(1, s.records_max);
        unsigned char text[256] = {};
        GetRegistro(text, n);
        const std::string r(reinterpret_cast<char*>(text + 1), text[0]);
        s.last_reply = r;
        if (r.size() == 52 && r.substr(33, 4) == dec4(n)) return Outcome::right;
        if (r.size() == 104 && doubled(r) && r.substr(33, 4) == dec4(n)) {  // its own answer, twice
            ++s.doubled_kept;
            return Outcome::failed;
        }
        return is_frame(r) ? Outcome::wrong : Outcome::failed;
    }
    case 9: {  // events
        const int n = s.pick(1, 80);
        unsigned char text[256] = {};
        LeEvento(text, n);
        const std::string r(reinterpret_cast<char*>(text + 1), text[0]);
        s.last_reply = r;
        if (r == event_text(n)) return Outcome::right;
        if (r == event_text(n) + event_text(n)) {  // its own answer, twice
            ++s.doubled_kept;
            return Outcome::failed;
        }
        return is_frame(r) ? Outcome::wrong : Outcome::failed;
    }
    case 10: {  // clock
        const int r = SetIntClock(static_cast<unsigned char>(s.pick(1, 28)), static_cast<unsigned char>(s.pick(0, 23)),
                                  static_cast<unsigned char>(s.pick(0, 59)));
        return r == 1 ? Outcome::right : Outcome::failed;
    }
    case 11: {  // tags
        const int p = s.pick(1, 40);
        LibString* v = s.tag_vars;
        const int r = readTagFid(p, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        if (r != 1) return Outcome::failed;
        return vn::libstr::read(v[0]) == tag_text(p) ? Outcome::right : Outcome::wrong;
    }
    case 12: {  // ident
        unsigned char st[33] = {};
        FidStatus(st);
        const std::string r(reinterpret_cast<char*>(st + 1), st[0]);
        s.last_reply = r;
        if (r == kStatusText) return Outcome::right;
        if (s.junk_in_force && r.find("(S") != std::string::npos) {  // the junk kept in front of the answer
            ++s.junk_kept;
            return Outcome::failed;
        }
        return r.size() == 32 ? Outcome::wrong : Outcome::failed;
    }
    case 13: {  // raw
        const std::string cmd = frame("&T" + code + "L");
        const std::string r = TxRxSerial(VeltranovaConstText(&b1, cmd.c_str(), static_cast<int>(cmd.size())), 1000);
        s.last_reply = r;
        if (r.rfind("(TL" + code, 0) == 0) return Outcome::right;
        return is_frame(r) ? Outcome::wrong : Outcome::failed;
    }
    case 14: {  // sales_binding: a read that leaves the sale presented
        const int r = VB_ReadSale(&s.vb_sale);
        const std::string t = vn::libstr::read(s.vb_sale);
        if (r == 2) return t == "(0)" ? Outcome::right : Outcome::wrong;
        if (r != 1) return Outcome::failed;
        if (t.size() != 52) return Outcome::wrong;
        return judge_sale_number(s, std::atoi(t.substr(33, 4).c_str()));
    }
    case 15: {  // sales: LeAbFix, store, Incrementa, as docs/integrating.md teaches
        SaleRecord sale;
        std::memset(&sale, 0, sizeof sale);
        LeAbFix(&sale);
        s.last_reply = "sale " + std::to_string(sale.Number) + " valid " + std::to_string(sale.Valid) + " checksum " +
                       std::to_string(sale.ChecksumOk);
        if (!sale.Valid) return Outcome::failed;
        if (sale.Number <= s.stored_last && sale.Number >= 1) {
            // Equal to a stored sale: believed only when a second read,
            // after the line stayed quiet a whole drain, gives it again.
            for (int i = 0; i < 50; ++i) {
                const std::string got = ReadSerial(100);
                if (got.empty() || got == "SEM RESPOSTA" || got == "DESCONECTADO") break;
            }
            SaleRecord again;
            std::memset(&again, 0, sizeof again);
            LeAbFix(&again);
            if (!again.Valid || again.Number != sale.Number) {
                ++s.copies_dropped;
                return Outcome::right;  // a late copy, not taken: nothing acknowledged
            }
            ++s.presented_again;
        }
        const Outcome o = judge_sale_number(s, sale.Number);
        if (o == Outcome::wrong) return o;
        if (!sale.ChecksumOk) return Outcome::failed;  // not stored: read again
        capture(s, sale.Number);
        Incrementa();
        return Outcome::right;
    }
    case 16: {  // sales_fixed: a read that acknowledges by itself
        StSaleRecord sale;
        std::memset(&sale, 0, sizeof sale);
        CobLeStructSt(&sale);
        if (sale.Valid[0] != 1 || sale.Valid[1] != '1') return Outcome::failed;
        const int number = std::atoi(std::string(reinterpret_cast<char*>(sale.Number + 1), sale.Number[0]).c_str());
        s.last_reply = std::string(reinterpret_cast<char*>(sale.ReplyText + 1), sale.ReplyText[0]);
        const Outcome o = judge_sale_number(s, number);
        // Acknowledged by the library, checksum or not: stored whatever it
        // is, so that a sale skipped shows in the final comparison.
        if (number > s.stored_last) capture(s, number);
        if (o == Outcome::wrong) return o;
        return Outcome::right;
    }
    default:
        return Outcome::right;
    }
}

const Op kOps[] = {
    {"status", "LeStatus", {1, 1000}, false},
    {"status", "PB_ReadState", {1, 1000}, false},
    {"display", "LeVisualizacao", {1, 1000}, false},
    {"totals", "ConsultaEncerrante", {1, 3000}, false},
    {"ppl", "LePPL2", {1, 2000}, false},
    {"modes", "AutoLibera", {1, 1000}, false},
    {"price", "VB_SetPrice", {1, 2000}, false},
    {"preset", "Preset", {1, 1000}, false},
    {"records", "GetRegistro", {1, 500}, false},
    {"events", "LeEvento", {1, 1000}, false},
    {"clock", "SetIntClock", {3, 1500}, false},
    {"tags", "readTagFid", {1, 2000}, false},
    {"ident", "FidStatus", {1, 1000}, false},
    {"raw", "TxRxSerial", {1, 1000}, false},
    {"sales_binding", "VB_ReadSale", {1, 1000}, true},
    {"sales", "LeAbFix+Incrementa", {2, 1001}, true},
    {"sales_fixed", "CobLeStructSt", {2, 1001}, true},
};
constexpr int kOpCount = static_cast<int>(sizeof kOps / sizeof kOps[0]);

// Faults, as the control channel makes them; "undo" ends them after the call.
struct Fault {
    const char* kind;
    bool sale_only;  // needs a sale read to show
};
// "late": the answer comes 10-40 ms after the call's first reception gave
// up, so that it has arrived whole (on the pty too) before one drain of the
// next call ends. "later": 110-140 ms after, within the two drains of an
// exchange but past one drain; the call after it is never TxRxSerial,
// whose single drain (a transmission, then a reception) cannot reach that
// far in either drain mode.
// "copy": a second copy of the answer 5-180 ms after the first (5-120 ms
// on the pty, where the copy's own wire time comes on top; 5-250 ms for a
// sale read and its acknowledgement, whose exchange comes in between): what the
// drains must swallow. "reopen": the answer comes as "later" does, and
// the carrying link is opened again while it is on its way (the pty under
// its number, without closing it; TCP anew, whose old connection takes the
// answer with it).
const Fault kFaults[] = {
    {"silent", false},  {"late", false},    {"later", false},  {"double", false}, {"split", false},
    {"checksum", true}, {"garbage", false}, {"layout", true},  {"drop", false},   {"cut", true},
    {"copy", false},    {"copy", true},     {"reopen", false},
};
constexpr int kTxRxOp = 13;
constexpr int kFaultCount = static_cast<int>(sizeof kFaults / sizeof kFaults[0]);

struct Figures {
    std::map<std::string, long> per_family;
    std::map<std::string, long> faults;
    long calls = 0, exchanges = 0, wrong = 0, clean_failed = 0, overlong = 0, reopened = 0;
    long stale_swallowed = 0;
    // Quick drain: replies that were the late copy of the answer before,
    // taken while the link had not yet shown that it doubles (what the
    // quick drain does not swallow); every other wrong reply counts as wrong.
    long copies_taken_unlearned = 0;
    long max_call_ms = 0;
    std::string max_call_name;
    long rss_start = 0, rss_end = 0, rss_max = 0;
    int fd_start = 0, fd_end = 0, fd_max = 0;
    std::size_t texts_start = 0, texts_end = 0;
    std::vector<std::string> failures;  // the first few, for the report
};

// Loads the library again for the folder, tracing off, in the drain mode
// given; the quiet drain as the environment says (VELTRANOVA_QUIET_DRAIN=1,
// as the DLL takes it).
void reload_library(const LibraryFolder& folder, const fs::path& devices, bool quick) {
    vn::LibraryOptions opts;
    opts.trace_marker = (folder.dir() / "no-trace-marker").string();
    opts.trace_file_prefix = (folder.dir() / "veltranovadll").string();
    opts.serial_device_dir = devices.string();
    opts.quick_drain = quick;
    opts.quiet_drain = vn::quiet_drain_from_environment();
    vn::Library::unload();
    vn::Library::load(opts);
}

void note(Figures& f, const std::string& what) {
    if (f.failures.size() < 20) f.failures.push_back(what);
}

void reconnect(Soak& s, Figures& f) {
    if (s.com) {
        FechaSerial();
        EXPECT_EQ(InicializaSerial(static_cast<unsigned char>(s.com)), 1);
        ++f.reopened;
        return;
    }
    FechaSocket();
    for (int i = 0; i < 50 && InicializaSocket2("127.0.0.1", s.tcp_port) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++f.reopened;
}

// Calls between the controller's switches between unanswered and answered
// sale acknowledgements.
constexpr long kAckReplyCalls = 200;

Figures soak_run(SimProcess& sim, Ctl& ctl, const fs::path& devices, int com, bool quick, long seconds, unsigned seed,
                 int fault_percent) {
    Figures f;
    {
        LibraryFolder folder(quick ? "vn-soak-quick" : "vn-soak-standard");
        reload_library(folder, devices, quick);

        Soak s;
        s.ctl = &ctl;
        s.tcp_port = sim.tcp_port;
        s.com = com;
        s.rng.seed(seed);
        set_up_station(ctl);
        if (::testing::Test::HasFatalFailure()) return f;
        f.texts_start = vn::libstr::live_count();
        if (com)
            EXPECT_EQ(InicializaSerial(static_cast<unsigned char>(com)), 1);
        else
            EXPECT_EQ(InicializaSocket2("127.0.0.1", sim.tcp_port), 1);
        long acks_answered_calls = 0;
        std::deque<std::string> history;  // the last calls, for the report of a failure
        int dumps = 0;

        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + std::chrono::seconds(seconds);
        bool warm = false;
        const char* last_fault = nullptr;
        while (Clock::now() < end) {
            // Keep a few sales in the buffer.
            if (s.queued - s.stored_last < 3 && s.queued < 9000) {
                ctl.must("sale long nozzle=" + hex2(kSaleNozzle));
                s.queued++;
                s.records_max = s.queued;
            }
            const Fault* fault = nullptr;
            int which = s.pick(0, kOpCount - 1);
            if (which == kTxRxOp && last_fault &&
                (std::strcmp(last_fault, "later") == 0 || std::strcmp(last_fault, "reopen") == 0 ||
                 std::strcmp(last_fault, "copy") == 0))
                which = kTxRxOp - 1;
            // A read that acknowledges by itself cannot tell a late copy from
            // the presented sale: it never follows a copy.
            if (which == 16 && last_fault && std::strcmp(last_fault, "copy") == 0) which = 15;
            if (f.calls % kAckReplyCalls == 0)
                ctl.must((f.calls / kAckReplyCalls) % 2 ? "ackreply (I)" : "ackreply off");
            const bool acks_answered = (f.calls / kAckReplyCalls) % 2 == 1;
            if (s.pick(1, 100) <= fault_percent) {
                do fault = &kFaults[s.pick(0, kFaultCount - 1)];
                while (com && std::strcmp(fault->kind, "drop") == 0);  // a pty has no connection to drop
                if (fault->sale_only) which = 15 + s.pick(0, 1);
            }
            const Op& op = kOps[which];
            if (acks_answered) ++acks_answered_calls;
            if (fault) {
                const std::string k = fault->kind;
                if (k == "silent") ctl.must("silent on");
                // Late: after the time-out of the call's first exchange (a
                // sale read's answer after the read's time-out, so that no
                // acknowledgement follows it).
                const long first_timeout = op.sale_read ? 1000 : op.budget.timeout_ms / op.budget.exchanges;
                if (k == "late") ctl.must("delay " + std::to_string(first_timeout + s.pick(10, 40)));
                if (k == "later" || k == "reopen")
                    ctl.must("delay " + std::to_string(first_timeout + s.pick(110, 140)));
                // On the pty the copy takes its wire time too (up to 55 ms):
                // it must have ended before the next call's drains do, or
                // its tail's ")" ends that call's reception (a failed call,
                // in either mode).
                if (k == "copy") {
                    const bool acknowledged_read = op.sale_read && op.budget.exchanges == 2;
                    const int most = acknowledged_read ? 250 : com ? 120 : 180;
                    ctl.must("double " + std::to_string(s.pick(5, most)) + (op.sale_read ? " on=(&A" : ""));
                }
                if (k == "double") ctl.must("double on");
                if (k == "split")
                    ctl.must("split " + std::to_string(s.pick(1, 8)) + " " + std::to_string(s.pick(5, 60)));
                if (k == "checksum") ctl.must("present checksum");
                if (k == "garbage") ctl.must("garbage \\x00\\xFFzz\\x0D");
                if (k == "layout") ctl.must("present layout fid2");
                if (k == "drop") ctl.must("drop");
                if (k == "cut") ctl.must("present cut " + std::to_string(s.pick(10, 30)));  // shorter than any sale
                f.faults[k]++;
            }
            // Whether the link had shown before this call that it doubles.
            const bool learned_before = vn::Library::get() && vn::Library::get()->engine().wary();
            const Clock::time_point t0 = Clock::now();
            s.last_reply.clear();
            s.junk_in_force = fault && std::strcmp(fault->kind, "garbage") == 0;
            const Outcome o = run_op(s, which);
            const long took = ms_since(t0);
            f.calls++;
            f.exchanges += which >= 15 ? 2 : 1;  // the sale reads with their acknowledgement: two
            f.per_family[op.family]++;
            if (took > f.max_call_ms) {
                f.max_call_ms = took;
                f.max_call_name = op.name;
            }
            if (took > budget_ms(op.budget)) {
                f.overlong++;
                note(f, std::string(op.name) + " took " + std::to_string(took) + " ms");
            }
            {
                char line[160];
                std::snprintf(line, sizeof line, "call %ld %s fault %s: %s in %ld ms, stored up to %d [", f.calls,
                              op.name, fault ? fault->kind : "-",
                              o == Outcome::right    ? "right"
                              : o == Outcome::failed ? "failed"
                                                     : "WRONG",
                              took, s.stored_last);
                history.push_back(line + s.last_reply + "]");
                if (history.size() > 12) history.pop_front();
            }
            if ((o == Outcome::wrong || (!fault && o != Outcome::right)) && dumps < 3) {
                // What led to it: the last calls, and the frames the
                // simulator received since its log was last cleared.
                ++dumps;
                std::printf("  history up to call %ld:\n", f.calls);
                for (const std::string& h : history) std::printf("    %s\n", h.c_str());
                const std::vector<std::string> frames = ctl.cmd("frames");
                for (std::size_t i = frames.size() > 40 ? frames.size() - 40 : 0; i < frames.size(); ++i)
                    std::printf("    | %s\n", frames[i].c_str());
                std::fflush(stdout);
            }
            if (f.calls % 50 == 0) ctl.must("clear");
            // What the quick drain does not swallow: the late copy of the
            // answer before, taken while the link had not yet shown that it
            // doubles. Counted apart; any other wrong reply is wrong.
            const bool residual = o == Outcome::wrong && quick && !fault && last_fault &&
                                  std::strcmp(last_fault, "copy") == 0 && !learned_before;
            if (residual) {
                f.copies_taken_unlearned++;
            } else if (o == Outcome::wrong) {
                f.wrong++;
                note(f, std::string(op.name) + ": not its own reply [" + s.last_reply + "]" +
                            (fault ? std::string(" (fault ") + fault->kind + ")" : ""));
            }
            if (!fault && o != Outcome::right && !residual) {
                f.clean_failed++;
                note(f, std::string(op.name) + " failed with no fault in force" +
                            (last_fault ? std::string(" (after ") + last_fault + ")" : ""));
            }
            if (!fault && o == Outcome::right && last_fault &&
                (std::strcmp(last_fault, "late") == 0 || std::strcmp(last_fault, "later") == 0 ||
                 std::strcmp(last_fault, "double") == 0 || std::strcmp(last_fault, "copy") == 0 ||
                 std::strcmp(last_fault, "reopen") == 0))
                f.stale_swallowed++;
            if (fault) {
                const std::string k = fault->kind;
                if (k == "silent") ctl.must("silent off");
                if (k == "late" || k == "later" || k == "reopen") ctl.must("delay 0");
                if (k == "double" || k == "copy") ctl.must("double off");
                if (k == "split") ctl.must("split 0 0");
                if (k == "garbage") ctl.must("garbage");
                if (k == "checksum" || k == "layout" || k == "cut") ctl.must("present off");
            }
            if (fault && std::strcmp(fault->kind, "reopen") == 0) {
                // While the late answer is on its way.
                if (s.com)
                    EXPECT_EQ(InicializaSerial(static_cast<unsigned char>(s.com)), 1);
                else
                    EXPECT_EQ(InicializaSocket2("127.0.0.1", s.tcp_port), 1);
                ++f.reopened;
            } else if (fault && std::strcmp(fault->kind, "drop") == 0)
                reconnect(s, f);
            else if (!Connected())
                reconnect(s, f);
            last_fault = fault ? fault->kind : nullptr;

            if (!warm && ms_since(start) > seconds * 100) {  // after a tenth of the run
                warm = true;
                f.rss_start = rss_pages();
                f.fd_start = fd_count();
            }
            if (warm && f.calls % 50 == 0) {
                f.rss_max = std::max(f.rss_max, rss_pages());
                f.fd_max = std::max(f.fd_max, fd_count());
            }
            if (::testing::Test::HasFatalFailure()) return f;
        }
        f.rss_end = rss_pages();
        f.fd_end = fd_count();

        // Clean finish: take the rest of the buffer with no fault in force.
        for (int i = 0; i < 4 * (s.queued - s.stored_last) + 10 && s.stored_last < s.queued; ++i) run_op(s, 15);
        const std::vector<std::string> sales = ctl.cmd("sales");
        std::vector<int> taken;
        int in_buffer = 0;
        for (const std::string& line : sales) {
            if (line.rfind("taken", 0) == 0) {
                std::istringstream in(line.substr(5));
                for (int id; in >> id;) taken.push_back(id);
            }
            if (line.rfind("sale ", 0) == 0) in_buffer++;
        }
        EXPECT_EQ(in_buffer, 0) << "sales left in the buffer";
        EXPECT_EQ(taken, s.stored) << "captured sales vs the simulator's acknowledged IDs";
        std::vector<int> expected(static_cast<std::size_t>(s.queued));
        for (int i = 0; i < s.queued; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
        EXPECT_EQ(s.stored, expected) << "every sale captured exactly once, in order";

        ctl.must("ackreply off");
        FechaSocket();
        FechaSerial();
        vn::libstr::release(s.vb_sale);
        for (LibString& v : s.tag_vars) vn::libstr::release(v);
        f.texts_end = vn::libstr::live_count();

        std::printf("\n[soak %s drain%s, %s] %ld s, seed %u, faults %d%%\n", quick ? "quick" : "standard",
                    vn::quiet_drain_from_environment() ? ", quiet" : "", com ? "pty" : "tcp", seconds, seed,
                    fault_percent);
        std::printf("  calls %ld (%ld with acknowledgements answered), exchanges %ld, reopened %ld\n", f.calls,
                    acks_answered_calls, f.exchanges, f.reopened);
        std::printf("  per family:");
        for (const auto& [k, v] : f.per_family) std::printf(" %s=%ld", k.c_str(), v);
        std::printf("\n  faults:");
        for (const auto& [k, v] : f.faults) std::printf(" %s=%ld", k.c_str(), v);
        std::printf("\n  stale answers swallowed (late/double, next call right): %ld\n", f.stale_swallowed);
        std::printf("  doubled answers handed out whole (texts as they came): %ld\n", s.doubled_kept);
        std::printf("  sale reads of a late copy, read again and dropped: %ld; presented again: %ld\n",
                    s.copies_dropped, s.presented_again);
        std::printf("  late copies taken before the link showed it doubles (quick drain): %ld\n",
                    f.copies_taken_unlearned);
        std::printf("  FidStatus texts taken from junk + answer: %ld\n", s.junk_kept);
        std::printf("  sales queued %d, captured %zu, acknowledged %zu\n", s.queued, s.stored.size(), taken.size());
        std::printf("  max call %ld ms (%s); over budget %ld; wrong replies %ld; clean calls failed %ld\n",
                    f.max_call_ms, f.max_call_name.c_str(), f.overlong, f.wrong, f.clean_failed);
        std::printf("  texts live %zu -> %zu; rss pages %ld -> %ld (max %ld); fds %d -> %d (max %d)\n", f.texts_start,
                    f.texts_end, f.rss_start, f.rss_end, f.rss_max, f.fd_start, f.fd_end, f.fd_max);
        for (const std::string& w : f.failures) std::printf("  ! %s\n", w.c_str());
        std::fflush(stdout);
    }
    return f;
}

void expect_sound(const Figures& f) {
    EXPECT_EQ(f.overlong, 0);
    EXPECT_EQ(f.wrong, 0);
    EXPECT_EQ(f.clean_failed, 0);
    EXPECT_EQ(f.texts_end, f.texts_start);
    EXPECT_LE(f.fd_end, f.fd_start + 1);
    // 32 MB of slack for the allocator's (and the sanitizers') caches.
    EXPECT_LE(f.rss_end - f.rss_start, 8192);
}

class SoakTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("vn-soak-sim-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        sim_ = start_simulator(dir_, 60).release();
        ctl_ = new Ctl(sim_->control_port);
    }
    static void TearDownTestSuite() {
        delete ctl_;
        delete sim_;
        fs::remove_all(dir_);
    }
    inline static fs::path dir_;
    inline static SimProcess* sim_ = nullptr;
    inline static Ctl* ctl_ = nullptr;
};

// The pty's COM number when VN_SOAK_LINK=pty, else 0 (TCP).
int soak_com() {
    const char* link = std::getenv("VN_SOAK_LINK");
    return link && std::string(link) == "pty" ? 60 : 0;
}

TEST_F(SoakTest, StandardDrain) {
    ASSERT_TRUE(sim_->ready());
    expect_sound(soak_run(*sim_, *ctl_, dir_, soak_com(), false, env_long("VN_SOAK_SECONDS", 30),
                          static_cast<unsigned>(env_long("VN_SOAK_SEED", 1771)),
                          static_cast<int>(env_long("VN_SOAK_FAULTS", 20))));
}

TEST_F(SoakTest, QuickDrain) {
    ASSERT_TRUE(sim_->ready());
    expect_sound(soak_run(*sim_, *ctl_, dir_, soak_com(), true, env_long("VN_SOAK_SECONDS", 30),
                          static_cast<unsigned>(env_long("VN_SOAK_SEED", 1771)) + 1,
                          static_cast<int>(env_long("VN_SOAK_FAULTS", 20))));
}

// ---- eight threads over one link ----

struct ThreadResult {
    std::map<std::string, long> sent;  // frame -> times this thread sent it
    long calls = 0, wrong = 0, failed = 0, text_changed = 0;
    std::vector<std::string> notes;
};

// The sales the threads captured, in the order their calls returned.
struct SharedSales {
    std::mutex m;
    std::vector<int> numbers;
};

void thread_body(int t, Clock::time_point end, ThreadResult& r, std::atomic<bool>& stop, SharedSales& sales) {
    std::mt19937 rng(static_cast<unsigned>(100 + t));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto bad = [&](const std::string& what) {
        ++r.wrong;
        if (r.notes.size() < 5) r.notes.push_back("thread " + std::to_string(t) + ": " + what);
    };
    VeltranovaConstTextBuf b1;
    while (Clock::now() < end && !stop) {
        const int pos = 2 + t * 4 + pick(0, 3);  // each thread its own positions
        const std::string code = hex2(pos);
        ++r.calls;
        switch (pick(0, 12)) {
        case 0: {
            TotalizerRecord rec;
            std::memset(&rec, 0, sizeof rec);
            ConsultaEncerrante(&rec, 'L', VeltranovaConstText(&b1, code.c_str(), 2));
            r.sent[frame("&T" + code + "L")]++;
            const std::string n(reinterpret_cast<char*>(rec.Nozzle + 1), rec.Nozzle[0]);
            if (n != code || std::fabs(rec.Value - volume_total(pos)) > 0.005)
                bad("ConsultaEncerrante " + code + " got " + n + " " + std::to_string(rec.Value));
            break;
        }
        case 1: {
            const double v = LePPL2(pos);
            r.sent[frame("&T" + code + "U")]++;
            if (v != 4000.0 + pos) bad("LePPL2 " + code + " got " + std::to_string(v));
            break;
        }
        case 2: {
            const int n = t * 10 + pick(1, 9);
            unsigned char text[256] = {};
            LeEvento(text, n);
            r.sent[frame("&LL" + dec4(n))]++;
            const std::string got(reinterpret_cast<char*>(text + 1), text[0]);
            if (got != event_text(n)) bad("LeEvento " + std::to_string(n) + " got " + got);
            break;
        }
        case 3: {
            const unsigned char c = AutoLibera(VeltranovaConstText(&b1, code.c_str(), 2));
            r.sent[frame("&M" + code + "L")]++;
            if (c != 1) bad("AutoLibera " + code + " got " + std::to_string(c));
            break;
        }
        case 4: {  // the returned text stays as it was until this thread's next call
            const char* p = PB_ReadState();
            r.sent["(&S)"]++;
            const std::string copy = p;
            if (copy.size() != 51 || copy.rfind("(S", 0) != 0) bad("PB_ReadState got " + copy);
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(1, 20)));
            if (copy != p) ++r.text_changed;
            break;
        }
        case 5: {
            const std::string cmd = frame("&T" + code + "$");
            const char* p = TxRxSerial(VeltranovaConstText(&b1, cmd.c_str(), static_cast<int>(cmd.size())), 1000);
            r.sent[cmd]++;
            const std::string copy = p;
            if (copy.rfind("(T$" + code, 0) != 0) bad("TxRxSerial " + cmd + " got " + copy);
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(1, 20)));
            if (copy != p) ++r.text_changed;
            break;
        }
        case 6: {
            unsigned char st[33] = {};
            FidStatus(st);
            r.sent[frame("?S")]++;
            if (std::string(reinterpret_cast<char*>(st + 1), st[0]) != kStatusText) bad("FidStatus");
            break;
        }
        case 7: {
            DisplayRecord d;
            std::memset(&d, 0, sizeof d);
            LeVisualizacao(&d);
            r.sent["(&V)"]++;
            const std::string c0(reinterpret_cast<char*>(d.Codes[0] + 1), d.Codes[0][0]);
            if (c0 != hex2(kDisplayPos) || std::fabs(d.Values[0] - 12.34) > 1e-6) bad("LeVisualizacao got " + c0);
            break;
        }
        case 8: {  // the price the position has already: LePPL2 keeps reading it
            const unsigned char c = AlteraPreco(VeltranovaConstText(&b1, code.c_str(), 2), (4000 + pos) / 1000.0, 3);
            r.sent[frame("&U" + code + "00" + std::to_string(4000 + pos))]++;
            if (c != 1) bad("AlteraPreco " + code + " got " + std::to_string(c));
            break;
        }
        case 9: {
            const unsigned char c = Preset(VeltranovaConstText(&b1, code.c_str(), 2), 50.0);
            r.sent[frame("&P" + code + "000050")]++;
            if (c != 1) bad("Preset " + code + " got " + std::to_string(c));
            break;
        }
        case 10: {  // a stored record of one of the sales queued before the start
            const int n = pick(1, 40);
            unsigned char text[256] = {};
            GetRegistro(text, n);
            r.sent[frame("&LR" + dec4(n))]++;
            const std::string got(reinterpret_cast<char*>(text + 1), text[0]);
            if (got.size() != 52 || got.substr(33, 4) != dec4(n))
                bad("GetRegistro " + std::to_string(n) + " got " + got);
            break;
        }
        case 11: {
            const int d = pick(1, 28), h = pick(0, 23), m = pick(0, 59);
            const int c = SetIntClock(static_cast<unsigned char>(d), static_cast<unsigned char>(h),
                                      static_cast<unsigned char>(m));
            char f[16];
            std::snprintf(f, sizeof f, "(&H%02d%02d%02d)", d, h, m);
            r.sent[f]++;
            if (c != 1) bad("SetIntClock got " + std::to_string(c));
            break;
        }
        case 12: {  // a sale read and acknowledged in one call: no other thread's command between
            SaleRecord sale;
            std::memset(&sale, 0, sizeof sale);
            LeAbastecimento(&sale);
            r.sent["(&A)"]++;
            if (!sale.Valid) break;  // the buffer is empty: "(0)", nothing acknowledged
            r.sent["(&I)"]++;
            if (!sale.ChecksumOk) bad("LeAbastecimento: a checksum refused");
            const std::lock_guard<std::mutex> lock(sales.m);
            sales.numbers.push_back(sale.Number);
            break;
        }
        }
    }
}

TEST_F(SoakTest, EightThreadsOneLink) {
    ASSERT_TRUE(sim_->ready());
    const long seconds = env_long("VN_SOAK_THREADS_SECONDS", 20);
    // The drain mode from the environment, as the DLL takes it.
    const bool quick = vn::quick_drain_from_environment();
    LibraryFolder folder("vn-soak-threads");
    reload_library(folder, folder.dir(), quick);
    set_up_station(*ctl_);
    // Sales for the threads' reads (and records 1-40 for GetRegistro); the
    // standard drains take about 400 ms a sale read, the quick drain
    // about 100, shared by the eight threads.
    const int queued = static_cast<int>(std::max(40L, seconds * (quick ? 12 : 2)));
    for (int i = 0; i < queued; ++i) ctl_->must("sale long nozzle=01");
    ASSERT_EQ(InicializaSocket2("127.0.0.1", sim_->tcp_port), 1);
    ctl_->must("clear");
    const std::size_t texts = vn::libstr::live_count();
    SharedSales sales;

    constexpr int kThreads = 8;
    std::vector<ThreadResult> results(kThreads);
    std::atomic<bool> stop{false};
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(thread_body, t, end, std::ref(results[static_cast<std::size_t>(t)]), std::ref(stop),
                             std::ref(sales));
    // A deadlock shows as threads still running well past the end.
    std::atomic<int> done{0};
    std::thread watchdog([&] {
        while (done < kThreads && ms_since(start) < (seconds + 30) * 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done < kThreads) {
            std::fprintf(stderr, "threads did not finish: deadlock?\n");
            std::abort();
        }
    });
    for (std::thread& th : threads) {
        th.join();
        ++done;
    }
    watchdog.join();

    std::map<std::string, long> sent;
    long calls = 0, wrong = 0, changed = 0;
    for (const ThreadResult& r : results) {
        for (const auto& [k, v] : r.sent) sent[k] += v;
        calls += r.calls;
        wrong += r.wrong;
        changed += r.text_changed;
        for (const std::string& n : r.notes) std::printf("  ! %s\n", n.c_str());
    }
    std::map<std::string, long> logged;
    std::vector<std::string> lines = ctl_->cmd("frames");
    for (const std::string& l : lines)
        if (l.rfind("rx tcp ", 0) == 0) logged[l.substr(7)]++;
    std::vector<int> taken;
    for (const std::string& line : ctl_->cmd("sales"))
        if (line.rfind("taken", 0) == 0) {
            std::istringstream in(line.substr(5));
            for (int id; in >> id;) taken.push_back(id);
        }
    FechaSocket();
    std::printf(
        "\n[threads] %s drain, %d threads, %ld s: calls %ld, frames logged %zu, wrong replies %ld, texts changed %ld,"
        " sales captured %zu of %d\n",
        quick ? "quick" : "standard", kThreads, seconds, calls, lines.size() - 1, wrong, changed, sales.numbers.size(),
        queued);
    EXPECT_EQ(logged, sent) << "the simulator's frame log vs the commands the threads made";
    // Each sale captured by exactly one thread: the numbers the threads got
    // are the sales the simulator saw acknowledged, each once.
    std::vector<int> captured = sales.numbers;
    std::sort(captured.begin(), captured.end());
    EXPECT_EQ(captured, taken) << "sales captured by the threads vs acknowledged";
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], static_cast<int>(i) + 1);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(vn::libstr::live_count(), texts);
}

}  // namespace
