// libFuzzer target: every export, called as an application calls it, with
// the controller's replies taken from the input and delivered through a
// scripted link on a fake clock (no sleeps). Every caller buffer is followed
// by guard bytes; the target stops when one is touched, when an export does
// not return within its own time-outs, when library texts are left alive
// after the caller gave its variables back, or on any sanitizer finding.
//
// Input: byte 0 picks the export, byte 1 the link (bit 0: serial or TCP) and
// whether a nullable buffer is passed as the null pointer (bit 1), bytes 2
// to 4 the arguments (a number, and two picks from the argument texts), the
// rest up to four replies separated by 0xFF bytes: the first answers the
// export's command, the next ones any command it sends after it (an
// acknowledgement, a second command, a retry). What follows the fourth
// 0xFF is a free argument text, one of the texts the picks can choose.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "boundary/abast_vb.h"
#include "boundary/lib_string.h"
#include "core/library.h"
#include "engine/engine.h"
#include "fakes.h"
#include "protocol/frame.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

// The entry point sets this just before the call, so a failed check can name the export without
// every row passing its name along.
const char* g_name = "";       // the export under test
// A row raises this before its call, and the entry point puts it back to 0 after the time check.
// Without that reset the next input would be measured against a bound widened for another export.
std::uint32_t g_extra_ms = 0;  // time an export may take beyond the common bound (set by its row)

// Aborting is what makes libFuzzer keep the input as a crash. The message goes out first because
// nothing runs after the abort.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s: %s\n", g_name, what);
        std::abort();
    }
}

// Not owned: it points at one of the two wires held by the World. The entry point empties the
// wire's written list before the call, so the frames found there belong to the current export.
Wire* g_wire = nullptr;  // the link the export talks on

// A numeric price or preset on the wire: what the frame carries before its
// checksum is four digits (price) or six digits with at most one comma
// (preset), never a sign or the exponent form; and it is sent exactly when
// the value fits (away from the fifteen-digit rounding of the bound).
void check_value_sent(const char* head, std::size_t width, bool fits, bool clearly_fits) {
    // Two flags describe the value because its upper bound is blurred by rounding. When fits is
    // true but clearly_fits is not, sending and refusing are both accepted. When both are false, a
    // single frame with this head is an error.
    bool sent = false;
    for (const std::string& f : g_wire->written) {
        // compare with a length of 3 also copes with a frame shorter than the head: it simply
        // comes out unequal, so the frame is skipped.
        if (f.compare(0, 3, head) != 0) continue;
        sent = true;
        // The frame still counts as sent, because the flag was set before this line. Just the look
        // at its digits is skipped.
        if (f.size() >= 75) continue;  // cut: its end is not the value
        // The sum is the three-character head, the value and the three-character tail of two
        // checksum characters and ")". For a price that is 3 + 4 + 3 = 10. The check also keeps
        // the unsigned subtraction below from wrapping on a short frame.
        check(f.size() >= 3 + width + 3, "value frame too short");
        int commas = 0;
        // The value is located from the end of the frame, so the length of the nozzle text before
        // it does not matter. In a 12-character price frame the start is 12 - 3 - 4 = 5, which
        // takes characters 5 to 8.
        for (char c : f.substr(f.size() - 3 - width, width)) {
            // The width tells the two kinds apart: a comma passes in the six characters of a
            // preset, but not in the four of a price.
            check((c >= '0' && c <= '9') || (width == 6 && c == ','), "value characters not digits");
            if (c == ',') ++commas;
        }
        check(commas <= 1, "value characters with two commas");
    }
    // This catches a value that was cut or wrapped to make it fit. The next check covers the
    // opposite case, a good value dropped in silence. That one looks neither at the nozzle text
    // nor at the reply, so an export has to send even when those are malformed.
    if (sent) check(fits, "a value that does not fit was sent");
    if (clearly_fits) check(sent, "a value that fits was not sent");
}

// A nozzle code with "(" or ")" is never sent, whatever the value.
bool framable(const std::string& code) { return code.find_first_of("()") == std::string::npos; }

void check_price_sent(const std::string& code, double price, unsigned decimals) {
    const bool usable = framable(code) && decimals <= 4 && std::isfinite(price) && price >= 0;
    const double limit = usable ? std::pow(10.0, 4 - static_cast<int>(decimals)) : 0;
    check_value_sent("(&U", 4, usable && price < limit, usable && price < limit * (1 - 1e-13));
}

// Whole values under 10^6 always fit; negative ones and 10^6 on never do.
void check_preset_sent(const std::string& code, double value) {
    const bool usable = framable(code) && std::isfinite(value) && value >= 0 && value < 1e6;
    check_value_sent("(&P", 6, usable, usable && value == std::floor(value));
}

// The raw text exports send the caller's frames as given; every other
// export's frames open with their one "(" and hold no other delimiter but
// a final ")" (a frame cut to its length may have lost that one).
bool sends_frames_as_given(const char* name) {
    for (const char* raw : {"TxRxSerial", "WriteSerial", "EscreveSerial", "EnviaComando", "SendReceiveText",
                            "C_SendReceiveText", "CS_SendReceiveText", "VB_SendText", "VB_SendReceiveText"})
        if (std::strcmp(name, raw) == 0) return true;
    return false;
}
void check_one_frame_each() {
    if (sends_frames_as_given(g_name)) return;
    for (const std::string& f : g_wire->written) {
        check(!f.empty() && f[0] == '(', "a frame that does not open with (");
        const std::string inside = f.substr(1, f.back() == ')' ? f.size() - 2 : std::string::npos);
        check(inside.find_first_of("()") == std::string::npos, "a caller's delimiter inside a frame");
    }
}

// An overrun longer than this leaves the allocation altogether and is then a matter for the
// address sanitizer, not for check_guard.
constexpr std::size_t kGuard = 64;

// Caller storage of n bytes with guard bytes behind it; the null pointer
// instead when the input asks for it and the export takes one.
struct Storage {
    // The caller's part gets the same 0xA5 fill as the guard, so an export that reads its buffer
    // before writing it meets non-zero bytes. Rows whose export reads the buffer must prepare it
    // themselves. The memory is allocated even when the null pointer will be handed out.
    explicit Storage(std::size_t n, bool null_pointer = false) : size(n), null(null_pointer), bytes(n + kGuard, 0xA5) {}
    std::size_t size;
    bool null;
    std::vector<unsigned char> bytes;
    unsigned char* p() { return null ? nullptr : bytes.data(); }
    template <class T>
    T* as() {
        // A null p() stays null through the cast, so rows can pass the result straight on. Rows
        // that touch the record themselves have to test it first.
        return reinterpret_cast<T*>(p());
    }
    // A counted string in the storage (the length byte clipped to the room).
    void put_counted(const std::string& text) {
        // One byte of the room goes to the length. With size 4 and the text "01001239", n is
        // min(8, 3) = 3 and the bytes become 3, "0", "1", "0". With size 1 just a zero length is
        // stored.
        const std::size_t n = std::min(text.size(), std::min<std::size_t>(size ? size - 1 : 0, 255));
        // With no room at all, byte 0 is already a guard byte, and writing the length there would
        // make check_guard blame the export.
        if (size == 0) return;
        bytes[0] = static_cast<unsigned char>(n);
        std::memcpy(bytes.data() + 1, text.data(), n);
    }
    // The name is a parameter because a row may have a second buffer with a label of its own. The
    // offset printed counts from the start of the buffer, so an offset equal to size is the first
    // byte past the end.
    void check_guard(const char* name) {
        for (std::size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) {
                std::fprintf(stderr, "%s wrote past its buffer at %zu\n", name, i);
                std::abort();
            }
    }
};

// The arguments an input gives the export.
struct Args {
    std::uint8_t byte = 0;  // a small number: ports, nozzle numbers, capacities, flags
    int number = 0;         // record, event and tag numbers, preset values, clock fields
    double real = 0;        // prices and preset values
    std::string text1;      // nozzle codes, tags, commands
    std::string text2;      // kinds, digits, modes, values
    char kind = 'L';        // a kind or letter character
    int timeout = 0;        // a caller's time-out in ms
};

// Texts of the right and the wrong lengths for the exports' text arguments;
// the last entry is replaced by the input's free text.
const char* const kTexts[] = {
    "01",
    "1",
    "",
    "0A",
    "01A",
    "$",
    "L",
    "l",
    "A",
    "B",
    "LL",
    "AUTO",
    "221530",
    "1239",
    "000050",
    "01001239",
    "01000050",
    "0101001239",
    "0123456789ABCDEF",
    "0123456789ABCDEFX",
    "(&S)",
    "&S)",
    "  (&V)(&S)  ",
    "(&T99N3A)",
    "1234",
    "0",
    "-5",
    "ctl",
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890",
    nullptr};
// The count includes the closing null entry on purpose: a pick that lands on it yields the free
// text.
constexpr std::size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

// The entry point indexes this table with four bits and kReals with four, kTimeouts with three and
// kKinds with three. The tables must therefore keep at least 16, 16, 8 and 8 entries; a shorter
// one would be read past its end.
const int kNumbers[] = {-5,  -1,  0,    1,    9,     10,    12,   99,
                        100, 999, 1000, 9999, 10000, 12345, 2024, std::numeric_limits<int>::max()};
const double kReals[] = {0.0,      1.239,    4.5,    12.5,      -1.0, 50.0,   1e300, std::nan(""),
                         HUGE_VAL, 999999.0, 0.0001, 1234567.0, -0.5, 1e-300, 99.99, 1.2345};
const int kTimeouts[] = {-1, 0, 1, 500, 1000, 3000, 10000, 60000};
const char kKinds[] = {'L', '$', 'l', 'X', 0, 'A', 'B', 'P'};

// The caller's library-managed variables, given back after every call.
LibString g_var = nullptr;
// readTagFid fills up to six variables in one call, so they need separate slots. The entry point
// releases and nulls them after the call, whether or not the export stored something.
LibString g_vars[6] = {};

// Constant texts handed to the library by value, alive for one call.
std::deque<VeltranovaConstTextBuf> g_consts;
// One call may need several of these texts; saveTagFid takes five. A deque leaves existing
// elements in place when one is added at the end, so buffers already handed out stay valid, where
// a growing vector could move them.
LibString lib_text(const std::string& text) {
    g_consts.emplace_back();
    return VeltranovaConstText(&g_consts.back(), text.data(), static_cast<int>(text.size()));
}
// A NUL-terminated copy alive for one call.
std::deque<std::string> g_cstrs;
// The export gets a writable copy, so it may change the characters without touching the Args.
// Short strings can keep their characters inside the string object, so the deque's stable elements
// matter here too. A NUL inside the free text ends the C string early.
char* c_text(const std::string& text) {
    g_cstrs.push_back(text);
    return g_cstrs.back().data();
}
// A counted string of capacity 255 alive for one call.
std::deque<std::vector<unsigned char>> g_counted;
// The block has room for the length byte and 255 characters, and longer texts are cut. "01"
// becomes 2, "0", "1", followed by zeros.
const unsigned char* counted(const std::string& text) {
    g_counted.emplace_back(256, 0);
    auto& b = g_counted.back();
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    b[0] = static_cast<unsigned char>(n);
    std::memcpy(b.data() + 1, text.data(), n);
    return b.data();
}

// The largest size_t cannot be a real buffer size, so it serves as a marker that the entry point
// replaces once the input's capacity is known. The extra byte holds the length, so capacities 0 to
// 255 give 1 to 256 bytes.
constexpr std::size_t kByCapacity = static_cast<std::size_t>(-1);  // storage: capacity (a.byte) + 1

// One row of the table. The entry point prepares the storage, runs call once, then checks the
// guard, the time and the live texts. A row just has to add the checks and clean-up particular to
// its export.
struct Export {
    const char* name;
    std::size_t storage;  // bytes of caller storage the export is given (0: none)
    // When this is false, the input's request for a null pointer is ignored and the export gets
    // real storage.
    bool nullable;        // the export takes the null pointer for that storage
    std::function<void(Storage&, const Args&)> call;
};

using S = Storage&;
using A = const Args&;

const std::vector<Export>& exports() {
    static const std::vector<Export> table = {
        // ---- sales ----
        {"LeAbastecimento", sizeof(SaleRecord), false, [](S s, A) { LeAbastecimento(s.as<SaleRecord>()); }},
        {"LeAbFix", sizeof(SaleRecord), false, [](S s, A) { LeAbFix(s.as<SaleRecord>()); }},
        {"VBLeAbastecimento", sizeof(AbastVB), false,
         [](S s, A) {
             std::memset(s.p(), 0, sizeof(AbastVB));
             VBLeAbastecimento(s.as<AbastVB>());
             write_abast_vb(*s.as<AbastVB>(), {});  // give the texts back
         }},
        {"LeStringX", 61, false, [](S s, A) { LeStringX(s.p()); }},
        {"LeStructSt", sizeof(StSaleRecord), false, [](S s, A) { LeStructSt(s.as<StSaleRecord>()); }},
        {"LeStringAb", 256, false, [](S s, A a) { LeStringAb(s.p(), a.number, a.byte); }},
        {"LeStringAbVB", 256, false, [](S s, A) { LeStringAbVB(s.p()); }},
        {"LeAbastecimentoFid", sizeof(FidSaleRecord), false,
         [](S s, A) { LeAbastecimentoFid(s.as<FidSaleRecord>()); }},
        {"LeAbFidFix", sizeof(FidSaleRecord), false, [](S s, A) { LeAbFidFix(s.as<FidSaleRecord>()); }},
        {"LeAbastecimentoFid2", sizeof(Fid2SaleRecord), false,
         [](S s, A) { LeAbastecimentoFid2(s.as<Fid2SaleRecord>()); }},
        {"LeAbFid2Fix", sizeof(Fid2SaleRecord), false, [](S s, A) { LeAbFid2Fix(s.as<Fid2SaleRecord>()); }},
        {"LeAbastecimentoPAF1", sizeof(PafSaleRecord), false,
         [](S s, A) { LeAbastecimentoPAF1(s.as<PafSaleRecord>()); }},
        {"LeAbastecimentoPAF1Fix", sizeof(PafSaleRecord), false,
         [](S s, A) { LeAbastecimentoPAF1Fix(s.as<PafSaleRecord>()); }},
        {"Incrementa", 0, false, [](S, A) { Incrementa(); }},
        {"FidIncrementaAbast", 0, false, [](S, A) { FidIncrementaAbast(); }},
        // ---- fixed-layout sales ----
        {"CobLeStructSt", sizeof(StSaleRecord), false, [](S s, A) { CobLeStructSt(s.as<StSaleRecord>()); }},
        {"CobLeStructIDSt", sizeof(StFidSaleRecord), false,
         [](S s, A) { CobLeStructIDSt(s.as<StFidSaleRecord>()); }},
        {"CobLeStructStPAF", sizeof(StPafSaleRecord), false,
         [](S s, A) { CobLeStructStPAF(s.as<StPafSaleRecord>()); }},
        // ---- sale bindings ----
        {"VB_ReadSale", 0, false, [](S, A) { VB_ReadSale(&g_var); }},
        {"VB_ReadSaleId", 0, false, [](S, A) { VB_ReadSaleId(&g_var); }},
        {"VB_ReadSale2Id", 0, false, [](S, A) { VB_ReadSale2Id(&g_var); }},
        {"VB_NextSale", 0, false, [](S, A) { VB_NextSale(); }},
        {"PB_NextSale", 0, false, [](S, A) { PB_NextSale(); }},
        {"PB_ReadSale", 0, false, [](S, A) { check(PB_ReadSale() != nullptr, "PB_ReadSale returned null"); }},
        {"PB_ReadSaleId", 0, false,
         [](S, A) { check(PB_ReadSaleId() != nullptr, "PB_ReadSaleId returned null"); }},
        {"PB_ReadSale2Id", 0, false,
         [](S, A) { check(PB_ReadSale2Id() != nullptr, "PB_ReadSale2Id returned null"); }},
        {"GetAbastecimento", 256, false, [](S s, A) { GetAbastecimento(s.p()); }},
        {"GetAbastecimentoIdent", 256, false, [](S s, A) { GetAbastecimentoIdent(s.p()); }},
        {"GetAbastecimento2Ident", 256, false, [](S s, A) { GetAbastecimento2Ident(s.p()); }},
        {"LePart", 256, false, [](S s, A a) { LePart(s.p(), a.kind ? a.kind : a.number); }},
        {"LeStReduzida", 256, false, [](S s, A) { LeStReduzida(s.p()); }},
        {"VB_ReadSale2", 4, false,
         [](S s, A a) {
             // A NUL-terminated text in the caller's four bytes.
             const std::string text = a.text1.substr(0, 3);
             std::memcpy(s.p(), text.c_str(), text.size() + 1);
             char* buffer = reinterpret_cast<char*>(s.p());
             VB_ReadSale2(&buffer);
             check(buffer == reinterpret_cast<char*>(s.p()), "VB_ReadSale2 moved the pointer");
         }},
        {"VB_ReadSale3", 0, false,
         [](S, A a) { check(VB_ReadSale3(c_text(a.text1)) != nullptr, "VB_ReadSale3 returned null"); }},
        // ---- raw text ----
        {"ReadSerial", 0, false,
         [](S, A a) { check(ReadSerial(a.timeout) != nullptr, "ReadSerial returned null"); }},
        {"EnviaComando", 256, false, [](S s, A a) { EnviaComando(s.p(), lib_text(a.text1), a.timeout); }},
        {"C_SendReceiveText", 256, false, [](S s, A a) { C_SendReceiveText(s.p(), counted(a.text1)); }},
        {"CS_SendReceiveText", 0, false,
         [](S, A a) {
             char* text = c_text(a.text1);
             CS_SendReceiveText(&text);
             check(text != nullptr, "CS_SendReceiveText left a null text");
         }},
        {"SendReceiveText", 0, false,
         [](S, A a) {
             char* text = c_text(a.text1);
             SendReceiveText(&text, a.timeout);
             check(text != nullptr, "SendReceiveText left a null text");
         }},
        {"VB_SendReceiveText", 0, false,
         [](S, A a) {
             libstr::assign(&g_var, a.text1);
             VB_SendReceiveText(&g_var, a.timeout);
         }},
        {"VB_SendText", 0, false,
         [](S, A a) {
             // One transmission per ")", each behind its drain of the input.
             g_extra_ms = static_cast<std::uint32_t>(std::count(a.text1.begin(), a.text1.end(), ')')) * kDrainMs;
             VB_SendText(counted(a.text1));
         }},
        {"VB_ReceiveText", 0, false, [](S, A) { VB_ReceiveText(&g_var); }},
        {"TxRxSerial", 0, false,
         [](S, A a) { check(TxRxSerial(lib_text(a.text1), a.timeout) != nullptr, "TxRxSerial returned null"); }},
        {"WriteSerial", 0, false, [](S, A a) { WriteSerial(lib_text(a.text1), a.number); }},
        {"EscreveSerial", 0, false, [](S, A a) { EscreveSerial(lib_text(a.text1)); }},
        {"LimpaSerial", 0, false, [](S, A) { LimpaSerial(); }},
        {"EscreveSocket", 0, false, [](S, A) { check(EscreveSocket() == 0, "EscreveSocket did something"); }},
        {"LeSocket", 0, false, [](S, A) { check(LeSocket() == 0, "LeSocket did something"); }},
        // ---- status ----
        {"LeStatus", VELTRANOVA_POSITIONS, true, [](S s, A) { LeStatus(s.p()); }},
        {"LeStatusFid", VELTRANOVA_POSITIONS, true, [](S s, A) { LeStatusFid(s.p()); }},
        {"LeStatusVB", sizeof(StatusNames), true, [](S s, A) { LeStatusVB(s.as<StatusNames>()); }},
        {"LeStStatus2", 256, true, [](S s, A) { LeStStatus2(s.p()); }},
        {"LeStStatus", 101, true, [](S s, A) { LeStStatus(s.p()); }},
        {"FOX_ReadState", 101, true, [](S s, A) { FOX_ReadState(s.p()); }},
        {"VB_ReadState", 0, false, [](S, A) { VB_ReadState(&g_var); }},
        {"PB_ReadState", 0, false, [](S, A) { check(PB_ReadState() != nullptr, "PB_ReadState returned null"); }},
        // ---- display ----
        {"LeVisualizacao", sizeof(DisplayRecord), true, [](S s, A) { LeVisualizacao(s.as<DisplayRecord>()); }},
        {"VBLeVisualizacao", sizeof(VBOnLine), true,
         [](S s, A) {
             if (s.p()) std::memset(s.p(), 0, sizeof(VBOnLine));
             VBLeVisualizacao(s.as<VBOnLine>());
             if (s.p())
                 for (LibString& code : s.as<VBOnLine>()->Codes) {
                     check(code == nullptr || libstr::is_ours(code), "VBLeVisualizacao stored a foreign text");
                     libstr::release(code);
                     code = nullptr;
                 }
         }},
        {"STVisualizacao", 256, true,
         [](S s, A a) {
             Storage work(static_cast<std::size_t>(a.byte) + 1);
             STVisualizacao(s.p(), work.p(), a.byte);
             work.check_guard("STVisualizacao (work)");
         }},
        {"CobLeVis", 251, true, [](S s, A) { CobLeVis(s.p()); }},
        {"GetVisualizacao", 256, true, [](S s, A) { GetVisualizacao(s.p()); }},
        {"GetVisualizacaoId", 256, true, [](S s, A) { GetVisualizacaoId(s.p()); }},
        // ---- totalizers ----
        {"ConsultaEncerrante", sizeof(TotalizerRecord), true,
         [](S s, A a) {
             ConsultaEncerrante(s.as<TotalizerRecord>(), static_cast<unsigned char>(a.kind), lib_text(a.text1));
         }},
        {"GetEncerranteVolume", 256, true, [](S s, A a) { GetEncerranteVolume(s.p(), a.byte); }},
        {"GetEncerranteValor", 256, true, [](S s, A a) { GetEncerranteValor(s.p(), a.byte); }},
        {"LeSTEncerrante", 256, true,
         [](S s, A a) { LeSTEncerrante(s.p(), lib_text(a.text2), lib_text(a.text1)); }},
        {"RefEncerrante", kByCapacity, true,
         [](S s, A a) { RefEncerrante(lib_text(a.text1), static_cast<unsigned char>(a.kind), s.p(), a.byte); }},
        {"CobLeEnc", sizeof(TotalizerQueryRecord), true,
         [](S s, A a) {
             if (TotalizerQueryRecord* r = s.as<TotalizerQueryRecord>()) {
                 const std::string nozzle = a.text1.substr(0, 2), kind = a.text2.substr(0, 1);
                 r->Nozzle[0] = static_cast<unsigned char>(nozzle.size());
                 std::memcpy(r->Nozzle + 1, nozzle.data(), nozzle.size());
                 r->Kind[0] = static_cast<unsigned char>(kind.size());
                 std::memcpy(r->Kind + 1, kind.data(), kind.size());
             }
             CobLeEnc(s.as<TotalizerQueryRecord>());
         }},
        {"LeStructEncerrante", sizeof(TotalizerTextRecord), true,
         [](S s, A a) { LeStructEncerrante(s.as<TotalizerTextRecord>(), lib_text(a.text2), lib_text(a.text1)); }},
        {"VB_ReadTotalsCash", 0, false, [](S, A a) { VB_ReadTotalsCash(lib_text(a.text1)); }},
        {"VB_ReadTotalsVolume", 0, false, [](S, A a) { VB_ReadTotalsVolume(lib_text(a.text1)); }},
        {"GetEncerrante", 256, true,
         [](S s, A a) { GetEncerrante(s.p(), lib_text(a.text1), static_cast<unsigned char>(a.kind)); }},
        // ---- nozzle modes ----
        {"AutorizaAbast", 0, false, [](S, A a) { AutorizaAbast(lib_text(a.text1)); }},
        {"BloqueiaBico", 0, false, [](S, A a) { BloqueiaBico(lib_text(a.text1)); }},
        {"AutoLibera", 0, false, [](S, A a) { AutoLibera(lib_text(a.text1)); }},
        {"ParaBomba", 0, false, [](S, A a) { ParaBomba(lib_text(a.text1)); }},
        {"SetAutorizaAbast", 0, false, [](S, A a) { SetAutorizaAbast(lib_text(a.text1)); }},
        {"SetBloqueiaBico", 0, false, [](S, A a) { SetBloqueiaBico(lib_text(a.text1)); }},
        {"SetAutoLibera", 0, false, [](S, A a) { SetAutoLibera(lib_text(a.text1)); }},
        {"SetParaBomba", 0, false, [](S, A a) { SetParaBomba(lib_text(a.text1)); }},
        {"VBSetAutorizaAbast", 0, false,
         [](S, A a) {
             libstr::assign(&g_var, a.text1);
             VBSetAutorizaAbast(a.byte & 1 ? nullptr : &g_var);
         }},
        {"VBSetBloqueiaBico", 0, false,
         [](S, A a) {
             libstr::assign(&g_var, a.text1);
             VBSetBloqueiaBico(a.byte & 1 ? nullptr : &g_var);
         }},
        {"VBSetAutoLibera", 0, false,
         [](S, A a) {
             libstr::assign(&g_var, a.text1);
             VBSetAutoLibera(a.byte & 1 ? nullptr : &g_var);
         }},
        {"RefAutorizaAbast", 1, true, [](S s, A a) { RefAutorizaAbast(lib_text(a.text1), s.p()); }},
        {"RefBloqueiaBico", 1, true, [](S s, A a) { RefBloqueiaBico(lib_text(a.text1), s.p()); }},
        {"RefAutoLibera", 1, true, [](S s, A a) { RefAutoLibera(lib_text(a.text1), s.p()); }},
        {"RefParaBomba", 1, true, [](S s, A a) { RefParaBomba(lib_text(a.text1), s.p()); }},
        {"VB_AutPump", 0, false, [](S, A a) { VB_AutPump(lib_text(a.text1)); }},
        {"VB_BlockPump", 0, false, [](S, A a) { VB_BlockPump(lib_text(a.text1)); }},
        {"VB_FreePump", 0, false, [](S, A a) { VB_FreePump(lib_text(a.text1)); }},
        {"VB_SetState", 0, false, [](S, A a) { VB_SetState(lib_text(a.text1), lib_text(a.text2)); }},
        // ---- price change ----
        {"AlteraPreco", 0, false,
         [](S, A a) {
             AlteraPreco(lib_text(a.text1), a.real, a.byte);
             check_price_sent(a.text1, a.real, a.byte);
         }},
        {"SetPrice", 0, false,
         [](S, A a) {
             SetPrice(static_cast<unsigned char>(a.number), a.real, static_cast<unsigned char>(a.byte & 7));
             check_price_sent(protocol::hex2(static_cast<unsigned char>(a.number)), a.real, a.byte & 7);
         }},
        {"RefAltPreco", 1, true,
         [](S s, A a) {
             RefAltPreco(lib_text(a.text1), a.real, a.byte & 7, s.p());
             if (s.p()) check_price_sent(a.text1, a.real, a.byte & 7);
         }},
        {"SetAlteraPreco", 0, false, [](S, A a) { SetAlteraPreco(lib_text(a.text1)); }},
        {"CobAlteraPreco", 0, false,
         [](S, A a) { CobAlteraPreco(a.byte & 1 ? nullptr : counted(a.text1)); }},
        {"STRefAltPreco", 0, false, [](S, A a) { STRefAltPreco(counted(a.text1)); }},
        {"VB_SetPrice", 0, false, [](S, A a) { VB_SetPrice(lib_text(a.text1), lib_text(a.text2)); }},
        {"VB_SetPrice2", 0, false, [](S, A a) { VB_SetPrice2(lib_text(a.text1)); }},
        // ---- preset ----
        {"Preset", 0, false,
         [](S, A a) {
             Preset(lib_text(a.text1), a.real);
             check_preset_sent(a.text1, a.real);
         }},
        {"RefPreset", 1, true,
         [](S s, A a) {
             RefPreset(lib_text(a.text1), a.real, s.p());
             if (s.p()) check_preset_sent(a.text1, a.real);
         }},
        {"SetPreset", 0, false, [](S, A a) { SetPreset(lib_text(a.text1)); }},
        {"CobPreset", 0, false, [](S, A a) { CobPreset(a.byte & 1 ? nullptr : counted(a.text1)); }},
        {"VB_PresetPump", 0, false, [](S, A a) { VB_PresetPump(lib_text(a.text1), lib_text(a.text2)); }},
        {"PresetId", 0, false,
         [](S, A a) {
             PresetId(lib_text(a.text1), lib_text(a.text2), a.byte & 1, a.byte & 2, a.number,
                      static_cast<int>(a.byte) - 100);
         }},
        // ---- price per litre ----
        {"LePPL", 0, false, [](S, A a) { LePPL(lib_text(a.text1)); }},
        {"LePPL2", 0, false, [](S, A a) { LePPL2(a.number); }},
        {"RefLePPL", kByCapacity, true, [](S s, A a) { RefLePPL(lib_text(a.text1), s.p(), a.byte); }},
        {"FOX_LePPL", 0, false, [](S, A a) { FOX_LePPL(lib_text(a.text1)); }},
        {"CobLePPL", kByCapacity, true,
         [](S s, A a) {
             if (s.p()) s.put_counted(a.text1);
             CobLePPL(s.p(), a.byte);
         }},
        {"VBLePPL", kByCapacity, true,
         [](S s, A a) {
             if (s.p()) s.put_counted(a.text1);
             VBLePPL(s.p(), a.byte);
         }},
        {"LeStructPPL", sizeof(PriceRecord), true,
         [](S s, A a) { LeStructPPL(s.as<PriceRecord>(), lib_text(a.text1)); }},
        {"FOX_GravaPPL", 0, false, [](S, A a) { FOX_GravaPPL(lib_text(a.text1), lib_text(a.text2)); }},
        {"VBSetPPL", 0, false,
         [](S, A a) {
             libstr::assign(&g_var, a.text1);
             VBSetPPL(a.byte & 1 ? nullptr : &g_var);
         }},
        // ---- stored records ----
        {"LeRegistro", sizeof(SaleRecord), true, [](S s, A a) { LeRegistro(s.as<SaleRecord>(), a.number); }},
        {"LeRegistroFid", sizeof(FidSaleRecord), true,
         [](S s, A a) { LeRegistroFid(s.as<FidSaleRecord>(), a.number); }},
        {"LeStRegistro", 256, true, [](S s, A a) { LeStRegistro(s.p(), a.number); }},
        {"LeStRegistroFid", 256, true, [](S s, A a) { LeStRegistroFid(s.p(), a.number); }},
        {"GetRegistro", 256, true, [](S s, A a) { GetRegistro(s.p(), a.number); }},
        // ---- events ----
        {"LeEvento", 256, true, [](S s, A a) { LeEvento(s.p(), a.number); }},
        // ---- controller clock ----
        {"SetClock", 0, false, [](S, A a) { SetClock(lib_text(a.text1)); }},
        {"CobSetClock", 0, false, [](S, A a) { CobSetClock(a.byte & 1 ? nullptr : counted(a.text1)); }},
        {"SetIntClock", 0, false,
         [](S, A a) { SetIntClock(a.byte, static_cast<unsigned char>(a.number), static_cast<unsigned char>(a.kind)); }},
        {"SetFullClock", 0, false,
         [](S, A a) { SetFullClock(a.byte % 40, a.byte / 16, a.number, a.byte % 25 - 1, a.byte % 61); }},
        // ---- identification tag table ----
        {"saveTagFid", 0, false,
         [](S, A a) {
             saveTagFid(a.byte, static_cast<unsigned char>(a.kind), lib_text(a.text1), lib_text(a.text2),
                        lib_text(a.text2.substr(0, 4)), lib_text(a.text1.substr(0, 4)), lib_text(a.text2.substr(0, 2)));
         }},
        {"deleteTagFid", 0, false, [](S, A a) { deleteTagFid(a.number, lib_text(a.text1)); }},
        {"clearTagFid", 0, false, [](S, A) { clearTagFid(); }},
        {"readTagFid", 0, false,
         [](S, A a) {
             readTagFid(a.number, &g_vars[0], &g_vars[1], &g_vars[2], &g_vars[3], &g_vars[4], &g_vars[5]);
         }},
        {"ConfigFid", 0, false, [](S, A a) { ConfigFid(a.byte, a.number); }},
        {"DesconfigFid", 0, false, [](S, A a) { DesconfigFid(a.byte, a.number); }},
        // ---- identification module ----
        {"FidIdent", sizeof(FidIdentRecord), true, [](S s, A) { FidIdent(s.as<FidIdentRecord>()); }},
        {"FidStatus", 33, true, [](S s, A) { FidStatus(s.p()); }},
        {"FidIncrementa", 0, false, [](S, A) { FidIncrementa(); }},
        {"FidModo", 0, false, [](S, A a) { FidModo(lib_text(a.text1), static_cast<unsigned char>(a.kind)); }},
        {"FidAciona", 0, false,
         [](S, A a) { FidAciona(lib_text(a.text1), a.byte, static_cast<unsigned char>(a.number)); }},
        {"FidSetClock", 0, false,
         [](S, A a) {
             FidSetClock(a.byte, static_cast<unsigned char>(a.number), static_cast<unsigned char>(a.kind));
         }},
        {"FidLeRegistro", 256, true, [](S s, A a) { FidLeRegistro(s.p(), a.number); }},
        // ---- links ----
        {"InicializaSerial", 0, false, [](S, A a) { InicializaSerial(a.byte % 3); }},
        {"FOX_InicializaSerial", 0, false, [](S, A a) { FOX_InicializaSerial(a.byte % 3); }},
        {"VB_OpenSerial", 0, false, [](S, A a) { VB_OpenSerial(a.byte % 3); }},
        {"PB_OpenSerial", 0, false, [](S, A a) { PB_OpenSerial(a.byte % 3); }},
        {"VBInicializaSerial", 0, false, [](S, A a) { VBInicializaSerial(lib_text(a.text1)); }},
        {"InicializaLogSerial", 0, false,
         [](S, A a) { InicializaLogSerial(a.byte % 3, lib_text(a.text2)); }},
        {"FechaSerial", 0, false, [](S, A) { FechaSerial(); }},
        {"VB_CloseSerial", 0, false, [](S, A) { VB_CloseSerial(); }},
        {"PB_CloseSerial", 0, false, [](S, A) { PB_CloseSerial(); }},
        {"FechaSerialVB", 0, false, [](S, A) { FechaSerialVB(); }},
        {"PortOpen", 0, false, [](S, A) { PortOpen(); }},
        {"InicializaSocket", 0, false,
         [](S, A a) { InicializaSocket(a.byte & 1 ? nullptr : c_text(a.text1)); }},
        {"InicializaSocket2", 0, false,
         [](S, A a) { InicializaSocket2(a.byte & 1 ? nullptr : c_text(a.text1), a.byte & 2 ? 1771 : a.number); }},
        {"VB_OpenSocket", 0, false, [](S, A a) { VB_OpenSocket(lib_text(a.text1)); }},
        {"FechaSocket", 0, false, [](S, A) { FechaSocket(); }},
        {"VB_CloseSocket", 0, false, [](S, A) { VB_CloseSocket(); }},
        {"SocketOpen", 0, false, [](S, A) { SocketOpen(); }},
        {"Connected", 0, false, [](S, A) { Connected(); }},
        {"Comunica", 0, false, [](S, A) { Comunica(); }},
        // ---- version and test ----
        {"Ver", sizeof(VersionRecord), false, [](S s, A) { Ver(s.as<VersionRecord>()); }},
        {"teste", 9, false, [](S s, A) { teste(s.p()); }},
        {"teste2", 0, false,
         [](S, A a) {
             libstr::assign(&g_var, a.text1);
             check(teste2(&g_var) == 1, "teste2 did not return 1");
             check(libstr::read(g_var) == "teste", "teste2 did not store its text");
         }},
        {"XH_Test", 0, false, [](S, A a) { check(XH_Test(lib_text(a.text1)) == 1, "XH_Test did not return 1"); }},
    };
    return table;
}

// Members are built in the order they are declared, and that order matters: the factory needs the
// clock, and both wires come from the factory. The library is loaded in the constructor body, when
// all of them exist.
struct World {
    FakeClock clock;
    FakeFactory factory{clock};
    FakeFiles files;
    // This is the port the entry point opens with InicializaSerial(1).
    std::shared_ptr<Wire> com = factory.add_port("COM1");
    // The entry point opens this peer by its host name alone, while the InicializaSocket2 row can
    // reach it with the text "ctl" and the explicit port 1771.
    std::shared_ptr<Wire> peer = factory.add_peer("ctl:1771");
    World() { Library::load(factory, clock, files); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World;  // lives for the whole run, as a loaded library does
    if (size < 5) return 0;
    const Export& e = exports()[data[0] % exports().size()];
    const bool tcp = (data[1] & 1) != 0;
    const bool null_pointer = e.nullable && (data[1] & 2) != 0;
    Wire& wire = tcp ? *world->peer : *world->com;

    if (tcp) {
        FechaSerial();
        if (!SocketOpen()) InicializaSocket("ctl");
    } else {
        FechaSocket();
        if (!PortOpen()) InicializaSerial(1);
    }
    wire.arrivals.clear();
    wire.replies.clear();
    wire.written.clear();
    std::string reply;
    int replies = 0;
    std::size_t i = 5;
    for (; i <= size && replies < 4; ++i) {
        if (i == size || data[i] == 0xFF) {
            wire.reply_next(static_cast<std::uint32_t>(replies * 3), reply);
            reply.clear();
            ++replies;
        } else {
            reply += static_cast<char>(data[i]);
        }
    }
    const std::string free_text = i < size ? std::string(reinterpret_cast<const char*>(data + i), size - i) : "";

    Args a;
    a.byte = data[2];
    a.number = data[2] & 0x80 ? kNumbers[data[2] & 15] : data[2];
    a.timeout = kTimeouts[(data[2] >> 3) & 7];
    a.real = kReals[data[3] >> 4];
    a.kind = kKinds[data[4] >> 5];
    const auto pick = [&](std::uint8_t b) {
        const std::size_t k = b % kTextCount;
        return kTexts[k] ? std::string(kTexts[k]) : free_text;
    };
    a.text1 = pick(data[3]);
    a.text2 = pick(data[4]);

    g_name = e.name;
    g_wire = &wire;
    const std::size_t live = libstr::live_count();
    Storage storage(e.storage == kByCapacity ? static_cast<std::size_t>(a.byte) + 1 : e.storage, null_pointer);
    const std::uint32_t t0 = world->clock.now;
    e.call(storage, a);
    storage.check_guard(e.name);
    check_one_frame_each();
    // Every export returns within its own time-outs: the longest exchange
    // (the clock's three attempts of 5 s) with its drains, and a few more
    // exchanges after it, plus the time-out the caller gave (the raw ones).
    const std::uint32_t took = world->clock.now - t0;
    if (took >= 20000u + g_extra_ms + static_cast<std::uint32_t>(std::max(a.timeout, 0))) {
        std::fprintf(stderr, "took %u ms\n", static_cast<unsigned>(took));
        check(false, "an export outlived its time-outs");
    }
    g_extra_ms = 0;
    libstr::release(g_var);
    g_var = nullptr;
    for (LibString& v : g_vars) {
        libstr::release(v);
        v = nullptr;
    }
    g_consts.clear();
    g_cstrs.clear();
    g_counted.clear();
    check(libstr::live_count() <= live, "library texts leaked");
    return 0;
}
