// libFuzzer target: the exports themselves, called as an application calls
// them, with the controller's replies taken from the input and delivered
// through a scripted link on a fake clock (no sleeps). Every caller buffer
// is followed by guard bytes; the target stops when one is touched, when
// an export does not return, or on any sanitizer finding.
//
// Input: byte 0 picks the export, byte 1 the link (serial or TCP), the rest
// is up to four replies separated by 0xFF bytes: the first answers the
// export's command, the next ones any command it sends after it (an
// acknowledgement, a second command, a retry).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boundary/abast_vb.h"
#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t kGuard = 64;

// Caller storage of n bytes with guard bytes behind it.
struct Storage {
    explicit Storage(std::size_t n) : size(n), bytes(n + kGuard, 0xA5) {}
    std::size_t size;
    std::vector<unsigned char> bytes;
    unsigned char* p() { return bytes.data(); }
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(bytes.data());
    }
    void check_guard(const char* name) {
        for (std::size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) {
                std::fprintf(stderr, "%s wrote past its buffer at %zu\n", name, i);
                std::abort();
            }
    }
};

struct Export {
    const char* name;
    std::size_t storage;  // bytes of caller storage the export is given (0: none)
    std::function<void(Storage&)> call;
};

LibString g_var = nullptr;  // a caller's LibString variable, kept across calls

const std::vector<Export>& exports() {
    static const std::vector<Export> table = {
        {"LeAbastecimento", sizeof(SaleRecord), [](Storage& s) { LeAbastecimento(s.as<SaleRecord>()); }},
        {"LeAbFix", sizeof(SaleRecord), [](Storage& s) { LeAbFix(s.as<SaleRecord>()); }},
        {"VBLeAbastecimento", sizeof(AbastVB),
         [](Storage& s) {
             std::memset(s.p(), 0, sizeof(AbastVB));
             VBLeAbastecimento(s.as<AbastVB>());
             write_abast_vb(*s.as<AbastVB>(), {});  // give the texts back
         }},
        {"LeStringX", 61, [](Storage& s) { LeStringX(s.p()); }},
        {"LeStructSt", sizeof(StSaleRecord), [](Storage& s) { LeStructSt(s.as<StSaleRecord>()); }},
        {"LeStringAb", 256, [](Storage& s) { LeStringAb(s.p(), 0, 0); }},
        {"LeStringAbVB", 256, [](Storage& s) { LeStringAbVB(s.p()); }},
        {"LeAbastecimentoFid", sizeof(FidSaleRecord), [](Storage& s) { LeAbastecimentoFid(s.as<FidSaleRecord>()); }},
        {"LeAbFidFix", sizeof(FidSaleRecord), [](Storage& s) { LeAbFidFix(s.as<FidSaleRecord>()); }},
        {"LeAbastecimentoFid2", sizeof(Fid2SaleRecord),
         [](Storage& s) { LeAbastecimentoFid2(s.as<Fid2SaleRecord>()); }},
        {"LeAbFid2Fix", sizeof(Fid2SaleRecord), [](Storage& s) { LeAbFid2Fix(s.as<Fid2SaleRecord>()); }},
        {"LeAbastecimentoPAF1", sizeof(PafSaleRecord),
         [](Storage& s) { LeAbastecimentoPAF1(s.as<PafSaleRecord>()); }},
        {"LeAbastecimentoPAF1Fix", sizeof(PafSaleRecord),
         [](Storage& s) { LeAbastecimentoPAF1Fix(s.as<PafSaleRecord>()); }},
        {"CobLeStructSt", sizeof(StSaleRecord), [](Storage& s) { CobLeStructSt(s.as<StSaleRecord>()); }},
        {"CobLeStructIDSt", sizeof(StFidSaleRecord), [](Storage& s) { CobLeStructIDSt(s.as<StFidSaleRecord>()); }},
        {"CobLeStructStPAF", sizeof(StPafSaleRecord),
         [](Storage& s) { CobLeStructStPAF(s.as<StPafSaleRecord>()); }},
        {"VB_ReadSale", 0, [](Storage&) { VB_ReadSale(&g_var); }},
        {"VB_ReadSaleId", 0, [](Storage&) { VB_ReadSaleId(&g_var); }},
        {"VB_ReadSale2Id", 0, [](Storage&) { VB_ReadSale2Id(&g_var); }},
        {"PB_ReadSale", 0, [](Storage&) { check(PB_ReadSale() != nullptr, "PB_ReadSale returned null"); }},
        {"PB_ReadSaleId", 0, [](Storage&) { check(PB_ReadSaleId() != nullptr, "PB_ReadSaleId returned null"); }},
        {"GetAbastecimento", 256, [](Storage& s) { GetAbastecimento(s.p()); }},
        {"GetAbastecimentoIdent", 256, [](Storage& s) { GetAbastecimentoIdent(s.p()); }},
        {"GetAbastecimento2Ident", 256, [](Storage& s) { GetAbastecimento2Ident(s.p()); }},
        {"LePart", 256,
         [](Storage& s) {
             static int selector = 0;
             LePart(s.p(), "LTPCEx"[selector++ % 6]);
         }},
        {"LeStReduzida", 256, [](Storage& s) { LeStReduzida(s.p()); }},
        {"Incrementa", 0, [](Storage&) { Incrementa(); }},
        {"ReadSerial", 0, [](Storage&) { check(ReadSerial(500) != nullptr, "ReadSerial returned null"); }},
        {"EnviaComando", 256,
         [](Storage& s) {
             VeltranovaConstTextBuf b;
             EnviaComando(s.p(), VeltranovaConstText(&b, "(&S)", 4), 500);
         }},
        {"C_SendReceiveText", 256,
         [](Storage& s) {
             const unsigned char body[256] = {3, '&', 'S', ')'};
             C_SendReceiveText(s.p(), body);
         }},
        {"VB_SendReceiveText", 0,
         [](Storage&) {
             libstr::assign(&g_var, "(&S)");
             VB_SendReceiveText(&g_var, 500);
         }},
        {"TxRxSerial", 0,
         [](Storage&) {
             VeltranovaConstTextBuf b;
             check(TxRxSerial(VeltranovaConstText(&b, "(&S)", 4), 500) != nullptr, "TxRxSerial returned null");
         }},
    };
    return table;
}

struct World {
    FakeClock clock;
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com = factory.add_port("COM1");
    std::shared_ptr<Wire> peer = factory.add_peer("ctl:1771");
    World() { Library::load(factory, clock, files); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World;  // lives for the whole run, as a loaded library does
    if (size < 2) return 0;
    const Export& e = exports()[data[0] % exports().size()];
    const bool tcp = (data[1] & 1) != 0;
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
    for (std::size_t i = 2; i <= size && replies < 4; ++i) {
        if (i == size || data[i] == 0xFF) {
            wire.reply_next(static_cast<std::uint32_t>(replies * 3), reply);
            reply.clear();
            ++replies;
        } else {
            reply += static_cast<char>(data[i]);
        }
    }

    const std::size_t live = libstr::live_count();
    Storage storage(e.storage);
    const std::uint32_t t0 = world->clock.now;
    e.call(storage);
    storage.check_guard(e.name);
    // Every export returns within its own time-outs: the longest read waits
    // 5 s behind its drains, and a few more exchanges may follow it.
    check(world->clock.now - t0 < 20000, "an export outlived its time-outs");
    libstr::release(g_var);
    g_var = nullptr;
    check(libstr::live_count() <= live, "library texts leaked");
    return 0;
}
