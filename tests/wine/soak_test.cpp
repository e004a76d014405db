// The DLL under Wine for a stretch of calls in every export family, with the
// controller misbehaving at random (fixed seed) before a share of them, once
// with the standard drains and once with the quick drain (the library is
// loaded for each with VELTRANOVA_QUICK_DRAIN set or not, and unloaded
// after). The process's handles and private bytes are sampled over the run
// and must stay flat; every sale queued is captured exactly once; a call
// made with no fault in force gets what the station holds for it; no call
// outlasts its time-outs and drains.
//
// Environment: VN_WINE_SOAK_SECONDS (default 12 per drain mode),
// VN_WINE_SOAK_FAULTS (percentage of faulted calls, default 20),
// VN_WINE_SOAK_SEED (default 1771).
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "harness.h"

using wt::Sim;

namespace {

constexpr char kDll[] = "veltranova.dll";
constexpr int kDisplayPos = 40;
const char* const kStatusText = "WINESOAK0123456789ABCDEF01234567";  // 32 characters

std::string hex2(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", n);
    return b;
}

std::string event_text(int n) {
    char b[32];
    std::snprintf(b, sizeof b, "(LL%04dWINESOAK)", n);
    return b;
}

// The exports the soak calls, from the DLL loaded for the run.
struct Exports {
    explicit Exports(HMODULE h) : h_(h) {}
    template <class F>
    F* get(const char* name) const {
        auto* f = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(h_, name)));
        if (!f) ADD_FAILURE() << name << " is not exported";
        return f;
    }
    HMODULE h_;
#define VN_SOAK_EXPORT(name) decltype(::name)* name = get<decltype(::name)>(#name)
    VN_SOAK_EXPORT(InicializaSocket2);
    VN_SOAK_EXPORT(FechaSocket);
    VN_SOAK_EXPORT(Connected);
    VN_SOAK_EXPORT(LeStatus);
    VN_SOAK_EXPORT(PB_ReadState);
    VN_SOAK_EXPORT(LeVisualizacao);
    VN_SOAK_EXPORT(ConsultaEncerrante);
    VN_SOAK_EXPORT(LePPL2);
    VN_SOAK_EXPORT(AutoLibera);
    VN_SOAK_EXPORT(VB_SetPrice);
    VN_SOAK_EXPORT(Preset);
    VN_SOAK_EXPORT(GetRegistro);
    VN_SOAK_EXPORT(LeEvento);
    VN_SOAK_EXPORT(SetIntClock);
    VN_SOAK_EXPORT(FidStatus);
    VN_SOAK_EXPORT(TxRxSerial);
    VN_SOAK_EXPORT(VB_ReadSale);
    VN_SOAK_EXPORT(LeAbFix);
    VN_SOAK_EXPORT(Incrementa);
    VN_SOAK_EXPORT(ReadSerial);
    VN_SOAK_EXPORT(CobLeStructSt);
#undef VN_SOAK_EXPORT
};

enum class Outcome { right, failed, wrong };

struct Op {
    const char* name;
    int exchanges;
    long timeout_ms;  // the sum of the exchanges' time-outs
};

const Op kOps[] = {
    {"LeStatus", 1, 1000},           {"PB_ReadState", 1, 1000}, {"LeVisualizacao", 1, 1000},
    {"ConsultaEncerrante", 1, 3000}, {"LePPL2", 1, 2000},       {"AutoLibera", 1, 1000},
    {"VB_SetPrice", 1, 2000},        {"Preset", 1, 1000},       {"GetRegistro", 1, 500},
    {"LeEvento", 1, 1000},           {"SetIntClock", 3, 1500},  {"FidStatus", 1, 1000},
    {"TxRxSerial", 1, 1000},         {"VB_ReadSale", 1, 1000},  {"LeAbFix+Incrementa", 2, 1001},
    {"CobLeStructSt", 2, 1001},
};
constexpr int kOpCount = static_cast<int>(sizeof kOps / sizeof kOps[0]);
constexpr int kFirstSaleRead = 13;  // VB_ReadSale, the sale reads after it

// "late": 10-40 ms after the call's first reception gave up (within one
// drain of the next call); "later": 110-140 ms after (within an exchange's
// two drains; the next call is then not TxRxSerial, whose single drain
// cannot reach that far in either drain mode).
// "copy": a second copy of the answer 5-180 ms after the first (5-250 ms
// for a sale read, whose acknowledgement's exchange comes in between).
// "reopen": as "later", and the connection is made anew while the answer is
// on its way.
const char* const kFaults[] = {"silent", "late", "later", "double", "split", "checksum", "garbage",
                               "layout", "drop", "cut",   "copy",   "copy",  "reopen"};
constexpr int kTxRxOp = 12;
constexpr int kFaultCount = static_cast<int>(sizeof kFaults / sizeof kFaults[0]);
bool sale_only(const std::string& fault) { return fault == "checksum" || fault == "layout" || fault == "cut"; }

struct Run {
    const Exports& x;
    std::mt19937 rng;
    int queued = 0;
    int stored_last = 0;
    std::vector<int> stored;
    LibString vb_sale = nullptr;
    long copies_dropped = 0;  // sale reads of a late copy of a stored sale: read again, dropped
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    Outcome sale_number(int n) const {
        return n == stored_last || n == stored_last + 1 ? Outcome::right : Outcome::wrong;
    }
    void store(int n) {
        if (n == stored_last) return;  // read again after a lost acknowledgement
        stored.push_back(n);
        stored_last = n;
    }
};

std::string counted(const unsigned char* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }
std::string c_text(const char* t) { return t ? t : ""; }
bool is_frame(const std::string& s) { return s.size() >= 2 && s.front() == '(' && s.back() == ')'; }

Outcome run_op(Run& r, int which) {
    const Exports& x = r.x;
    const int pos = r.pick(2, 39);
    const std::string code = hex2(pos);
    VeltranovaConstTextBuf b1, b2;
    switch (which) {
    case 0: {
        unsigned char st[VELTRANOVA_POSITIONS + 8];
        std::memset(st, 0xEE, sizeof st);
        x.LeStatus(st);
        if (st[VELTRANOVA_POSITIONS] != 0xEE) return Outcome::wrong;  // past the caller's array
        if (st[kDisplayPos - 1] == 4 && st[0] == 0) return Outcome::right;
        return st[0] == 2 ? Outcome::failed : Outcome::wrong;
    }
    case 1: {
        const std::string t = c_text(x.PB_ReadState());
        if (t.size() == 51 && t.rfind("(S", 0) == 0) return Outcome::right;
        return t.rfind("(S", 0) == 0 || !is_frame(t) ? Outcome::failed : Outcome::wrong;
    }
    case 2: {
        DisplayRecord d;
        std::memset(&d, 0, sizeof d);
        x.LeVisualizacao(&d);
        const std::string c0 = counted(d.Codes[0]);
        if (c0 == hex2(kDisplayPos) && std::fabs(d.Values[0] - 12.34) < 1e-6) return Outcome::right;
        return c0 == "00" ? Outcome::failed : Outcome::wrong;
    }
    case 3: {
        TotalizerRecord t;
        std::memset(&t, 0, sizeof t);
        x.ConsultaEncerrante(&t, 'L', VeltranovaConstText(&b1, code.c_str(), 2));
        const std::string n = counted(t.Nozzle);
        if (n == code && std::fabs(t.Value - pos * 1000.01) < 0.005) return Outcome::right;
        return n == "00" && t.Value < 0 ? Outcome::failed : Outcome::wrong;
    }
    case 4: {
        const double v = x.LePPL2(pos);
        if (v == 4000.0 + pos) return Outcome::right;
        return v < 0 ? Outcome::failed : Outcome::wrong;
    }
    case 5: {
        const unsigned char c = x.AutoLibera(VeltranovaConstText(&b1, code.c_str(), 2));
        return c == 1 ? Outcome::right : c == 0 ? Outcome::failed : Outcome::wrong;
    }
    case 6: {
        const std::string digits = std::to_string(4000 + pos);
        const int c =
            x.VB_SetPrice(VeltranovaConstText(&b1, code.c_str(), 2), VeltranovaConstText(&b2, digits.c_str(), 4));
        return c == 1 ? Outcome::right : c == 0 ? Outcome::failed : Outcome::wrong;
    }
    case 7: {
        const unsigned char c = x.Preset(VeltranovaConstText(&b1, code.c_str(), 2), 50.0);
        return c == 1 ? Outcome::right : c == 0 ? Outcome::failed : Outcome::wrong;
    }
    case 8: {  // a stored record: the record of a queued sale carries its number at 34-37
        if (r.queued == 0) return Outcome::right;
        const int n = r.pick(1, r.queued);
        unsigned char text[256 + 8];
        std::memset(text, 0xEE, sizeof text);
        x.GetRegistro(text, n);
        const std::string t = counted(text);
        char num[8];
        std::snprintf(num, sizeof num, "%04d", n);
        if (t.size() == 52 && t.substr(33, 4) == num) return Outcome::right;
        return t.size() == 104 || !is_frame(t) ? Outcome::failed : Outcome::wrong;  // 104: its answer twice
    }
    case 9: {
        const int n = r.pick(1, 40);
        unsigned char text[256];
        x.LeEvento(text, n);
        const std::string t = counted(text);
        if (t == event_text(n)) return Outcome::right;
        return t == event_text(n) + event_text(n) || !is_frame(t) ? Outcome::failed : Outcome::wrong;
    }
    case 10: {
        const int c =
            x.SetIntClock(static_cast<unsigned char>(r.pick(1, 28)), static_cast<unsigned char>(r.pick(0, 23)),
                          static_cast<unsigned char>(r.pick(0, 59)));
        return c == 1 ? Outcome::right : Outcome::failed;
    }
    case 11: {
        unsigned char st[33];
        x.FidStatus(st);
        const std::string t = counted(st);
        if (t == kStatusText) return Outcome::right;
        return t.size() == 32 && t.find('(') == std::string::npos ? Outcome::wrong : Outcome::failed;
    }
    case 12: {
        unsigned sum = 0;
        const std::string body = "&T" + code + "L";
        for (char c : body) sum += static_cast<unsigned char>(c);
        const std::string cmd = "(" + body + hex2(static_cast<int>(sum & 0xFF)) + ")";
        const std::string t =
            c_text(x.TxRxSerial(VeltranovaConstText(&b1, cmd.c_str(), static_cast<int>(cmd.size())), 1000));
        if (t.rfind("(TL" + code, 0) == 0) return Outcome::right;
        return is_frame(t) ? Outcome::wrong : Outcome::failed;
    }
    case 13: {
        const int c = x.VB_ReadSale(&r.vb_sale);
        const std::string t = wt::lib_text(r.vb_sale);
        if (c == 2) return t == "(0)" ? Outcome::right : Outcome::wrong;
        if (c != 1) return Outcome::failed;
        if (t.size() != 52) return Outcome::wrong;
        return r.sale_number(std::atoi(t.substr(33, 4).c_str()));
    }
    case 14: {
        SaleRecord s;
        std::memset(&s, 0, sizeof s);
        x.LeAbFix(&s);
        if (!s.Valid) return Outcome::failed;
        if (s.Number >= 1 && s.Number <= r.stored_last) {
            // Equal to a stored sale: read again once the line has stayed
            // quiet a whole drain, and believed only if it is the same.
            for (int i = 0; i < 50; ++i) {
                const std::string got = c_text(x.ReadSerial(100));
                if (got.empty() || got == "SEM RESPOSTA" || got == "DESCONECTADO") break;
            }
            SaleRecord again;
            std::memset(&again, 0, sizeof again);
            x.LeAbFix(&again);
            if (!again.Valid || again.Number != s.Number) {
                ++r.copies_dropped;
                return Outcome::right;  // a late copy: nothing acknowledged
            }
        }
        const Outcome o = r.sale_number(s.Number);
        if (o == Outcome::wrong) return o;
        if (!s.ChecksumOk) return Outcome::failed;  // not stored, not acknowledged: read again
        r.store(s.Number);
        x.Incrementa();
        return Outcome::right;
    }
    case 15: {
        StSaleRecord s;
        std::memset(&s, 0, sizeof s);
        x.CobLeStructSt(&s);
        if (s.Valid[0] != 1 || s.Valid[1] != '1') return Outcome::failed;
        const int n = std::atoi(counted(s.Number).c_str());
        const Outcome o = r.sale_number(n);
        if (n > r.stored_last) r.store(n);  // acknowledged by the library: stored whatever it is
        return o;
    }
    default:
        return Outcome::right;
    }
}

void arm(Sim& sim, const std::string& fault, const Op& op, Run& r) {
    if (fault == "silent") sim.cmd("silent on");
    if (fault == "late") {
        const long first = op.exchanges == 2 ? 1000 : op.timeout_ms / op.exchanges;
        sim.cmd("delay " + std::to_string(first + r.pick(10, 40)));
    }
    if (fault == "later" || fault == "reopen") {
        const long first = op.exchanges == 2 ? 1000 : op.timeout_ms / op.exchanges;
        sim.cmd("delay " + std::to_string(first + r.pick(110, 140)));
    }
    if (fault == "double") sim.cmd("double on");
    const bool sale_read = op.exchanges == 2;
    if (fault == "copy")
        sim.cmd("double " + std::to_string(r.pick(5, sale_read ? 250 : 180)) + (sale_read ? " on=(&A" : ""));
    if (fault == "split") sim.cmd("split " + std::to_string(r.pick(1, 8)) + " " + std::to_string(r.pick(5, 60)));
    if (fault == "checksum") sim.cmd("present checksum");
    if (fault == "garbage") sim.cmd("garbage \\x00\\xFFzz\\x0D");
    if (fault == "layout") sim.cmd("present layout fid2");
    if (fault == "drop") sim.cmd("drop");
    if (fault == "cut") sim.cmd("present cut " + std::to_string(r.pick(10, 30)));
}

void disarm(Sim& sim, const std::string& fault) {
    if (fault == "silent") sim.cmd("silent off");
    if (fault == "late" || fault == "later" || fault == "reopen") sim.cmd("delay 0");
    if (fault == "double" || fault == "copy") sim.cmd("double off");
    if (fault == "split") sim.cmd("split 0 0");
    if (fault == "garbage") sim.cmd("garbage");
    if (sale_only(fault)) sim.cmd("present off");
}

void soak(bool quick) {
    Sim& sim = Sim::get();
    const long seconds = std::atol(wt::env("VN_WINE_SOAK_SECONDS", "12").c_str());
    const int fault_percent = std::atoi(wt::env("VN_WINE_SOAK_FAULTS", "20").c_str());
    const unsigned seed = static_cast<unsigned>(std::atol(wt::env("VN_WINE_SOAK_SEED", "1771").c_str())) + quick;
    ASSERT_EQ(GetModuleHandleA(kDll), nullptr) << "the DLL is loaded already: the drain mode would not be read";
    ASSERT_TRUE(SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", quick ? "1" : nullptr));
    const HMODULE h = LoadLibraryA(kDll);
    ASSERT_NE(h, nullptr);
    struct Unload {  // also when the run ends early
        HMODULE h;
        ~Unload() {
            EXPECT_TRUE(FreeLibrary(h));
            EXPECT_EQ(GetModuleHandleA(kDll), nullptr);
            SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", nullptr);
        }
    } unload{h};
    {
        const Exports x(h);
        ASSERT_FALSE(::testing::Test::HasFailure());
        sim.cmd("reset");
        for (int n = 1; n <= 40; ++n) sim.cmd("event " + std::to_string(n) + " " + event_text(n));
        sim.cmd(std::string("module status=") + kStatusText);
        sim.cmd("nozzle " + std::to_string(kDisplayPos) + " state=A display=1234");
        const auto open = [&] { return x.InicializaSocket2("127.0.0.1", sim.tcp_port()) == 1; };
        ASSERT_TRUE(open());

        Run r{x, std::mt19937(seed)};
        long calls = 0, faulted = 0, wrong = 0, clean_failed = 0, overlong = 0, reopened = 0, max_ms = 0;
        long handles_start = -1, handles_max = -1, handles_end = -1;
        SIZE_T bytes_start = 0, bytes_max = 0, bytes_end = 0;
        std::vector<std::string> notes;
        std::string last_fault;
        long last_doubling = -1000;  // the call of the last fault that doubled an answer
        long copies_unlearned = 0;   // quick drain: late copies taken before the link showed it doubles
        long doubling_before_copy = -1000;
        const DWORD start = GetTickCount();
        const DWORD run_ms = static_cast<DWORD>(seconds * 1000);
        while (GetTickCount() - start < run_ms) {
            if (r.queued - r.stored_last < 3) {
                sim.cmd("sale long nozzle=01");
                ++r.queued;
            }
            if (calls % 200 == 0) sim.cmd(calls / 200 % 2 ? "ackreply (I)" : "ackreply off");
            if (calls % 500 == 0) sim.cmd("clear");  // the frame log
            int which = r.pick(0, kOpCount - 1);
            if (which == kTxRxOp && (last_fault == "later" || last_fault == "reopen" || last_fault == "copy"))
                which = kTxRxOp - 1;
            // A read that acknowledges by itself cannot tell a late copy from
            // the presented sale: it never follows a copy.
            if (which == kFirstSaleRead + 2 && last_fault == "copy") which = kFirstSaleRead + 1;
            std::string fault;
            if (r.pick(1, 100) <= fault_percent) {
                fault = kFaults[r.pick(0, kFaultCount - 1)];
                if (sale_only(fault)) which = kFirstSaleRead + 1 + r.pick(0, 1);
                arm(sim, fault, kOps[which], r);
                ++faulted;
            }
            // For the call after a copy: the doubling before the copy.
            if (fault == "copy") doubling_before_copy = last_doubling;
            if (fault == "copy" || fault == "double") last_doubling = calls;
            const DWORD t0 = GetTickCount();
            const Outcome o = run_op(r, which);
            const long took = static_cast<long>(GetTickCount() - t0);
            ++calls;
            max_ms = std::max(max_ms, took);
            const Op& op = kOps[which];
            // A hang detector: several times the call's time-outs and drains.
            const long budget = 4 * (op.timeout_ms + op.exchanges * 2L * 100) + 2000;
            if (took > budget) {
                ++overlong;
                if (notes.size() < 10) notes.push_back(std::string(op.name) + " took " + std::to_string(took) + " ms");
            }
            // What the quick drain does not swallow: the late copy of the
            // answer before, taken while the link had not yet shown that it
            // doubles (no doubling for the last 100 calls, whose drains
            // would have kept the library listening). Counted apart.
            const bool residual = o == Outcome::wrong && quick && fault.empty() && last_fault == "copy" &&
                                  calls - 1 - doubling_before_copy > 100;
            if (residual) {
                ++copies_unlearned;
            } else if (o == Outcome::wrong) {
                ++wrong;
                if (notes.size() < 10) notes.push_back(std::string(op.name) + ": another reply (" + fault + ")");
            }
            if (fault.empty() && o != Outcome::right && !residual) {
                ++clean_failed;
                if (notes.size() < 10) notes.push_back(std::string(op.name) + " failed with no fault in force");
            }
            if (!fault.empty()) disarm(sim, fault);
            last_fault = fault;
            if (fault == "reopen") {  // while the late answer is on its way
                EXPECT_TRUE(open());
                ++reopened;
            } else if (fault == "drop" || !x.Connected()) {
                x.FechaSocket();
                for (int i = 0; i < 50 && !open(); ++i) Sleep(20);
                ++reopened;
            }
            // Sampled after the first tenth of the run, when Wine's and the
            // heap's caches have settled.
            if (handles_start < 0 && GetTickCount() - start > run_ms / 10) {
                handles_start = handles_max = wt::process_handles();
                bytes_start = bytes_max = wt::private_bytes();
            }
            if (handles_start >= 0 && calls % 20 == 0) {
                handles_max = std::max(handles_max, wt::process_handles());
                bytes_max = std::max(bytes_max, wt::private_bytes());
            }
        }
        handles_end = wt::process_handles();
        bytes_end = wt::private_bytes();

        // The rest of the buffer, with no fault in force.
        for (int i = 0; i < 4 * (r.queued - r.stored_last) + 10 && r.stored_last < r.queued; ++i) run_op(r, 14);
        std::vector<int> taken;
        int in_buffer = 0;
        for (const std::string& line : sim.cmd("sales")) {
            if (line.rfind("taken", 0) == 0) {
                std::istringstream in(line.substr(5));
                for (int id; in >> id;) taken.push_back(id);
            }
            if (line.rfind("sale ", 0) == 0) ++in_buffer;
        }
        std::vector<int> all(static_cast<std::size_t>(r.queued));
        for (int i = 0; i < r.queued; ++i) all[static_cast<std::size_t>(i)] = i + 1;
        EXPECT_EQ(in_buffer, 0);
        EXPECT_EQ(taken, r.stored) << "captured vs acknowledged";
        EXPECT_EQ(r.stored, all) << "every sale captured once, in order";
        sim.cmd("ackreply off");
        x.FechaSocket();

        std::printf(
            "[wine soak, %s drain] %ld s: calls %ld (faulted %ld), reopened %ld, sales %d, longest call %ld ms\n"
            "  over budget %ld, wrong replies %ld, clean calls failed %ld\n"
            "  sale reads of a late copy, read again and dropped %ld; late copies taken before the link showed it "
            "doubles %ld\n"
            "  handles %ld -> %ld (max %ld); private bytes %.1f -> %.1f MB (max %.1f)\n",
            quick ? "quick" : "standard", seconds, calls, faulted, reopened, r.queued, max_ms, overlong, wrong,
            clean_failed, r.copies_dropped, copies_unlearned, handles_start, handles_end, handles_max,
            bytes_start / 1048576.0, bytes_end / 1048576.0, bytes_max / 1048576.0);
        for (const std::string& n : notes) std::printf("  ! %s\n", n.c_str());
        EXPECT_EQ(overlong, 0);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(clean_failed, 0);
        // A socket per reconnection comes and goes; a leak of one per call
        // or per reconnection would show here.
        EXPECT_LE(handles_end, handles_start + 4);
        EXPECT_GT(bytes_start, 0u);
        EXPECT_LE(bytes_end, bytes_start + SIZE_T{8} * 1024 * 1024);
    }
}

TEST(WineSoak, StandardDrain) { soak(false); }
TEST(WineSoak, QuickDrain) { soak(true); }

}  // namespace
