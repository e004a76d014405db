// The sale reads for calling environments that take no fixed-layout
// record: the reply text in a LibString with a status code (VB_), as a
// returned NUL-terminated text (PB_), in a counted string as it came (Get),
// or a short text cut out of it (LePart, LeStReduzida). Apart from
// LeStReduzida none acknowledges: the caller does, with VB_NextSale,
// PB_NextSale or Incrementa, once it has stored the sale.
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "boundary/nul_escape.h"
#include "boundary/returned_text.h"
#include "exports/guard.h"
#include "exports/runner.h"
#include "exports/sale_reads.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::sales;
using cmd::Answer;
using cmd::Checksum;
using cmd::Command;
using cmd::Row;
using cmd::storage_present;

namespace {

// Positions of the standard reply (1-based, as the controller's layout
// counts them), never past the reply's end.
std::string at(const std::string& reply, std::size_t from, std::size_t to) {
    if (from > reply.size()) return {};
    return reply.substr(from - 1, to - from + 1);
}

// ---- VB_ reads: the reply in the caller's LibString and a status ----

// 1: a sale of an accepted length (not cut, checksum not tested); 2: "(0)";
// 0 with the empty text for anything else.
template <std::size_t kLength1, std::size_t kLength2>
int write_vb(Library&, const Answer& a, LibString* var) {
    if (a.reply.received() && (a.text.size() == kLength1 || a.text.size() == kLength2)) {
        libstr::assign(var, a.text);
        return 1;
    }
    if (a.reply.received() && a.text == "(0)") {
        libstr::assign(var, "(0)");
        return 2;
    }
    libstr::assign(var, "");
    return 0;
}

void vb_empty(LibString* var) {
    if (var) libstr::assign(var, "");
}

const Row<int, LibString*> kVbReadSale{{"VB_ReadAbastecimento", 1000, "(&A)"},
                                       storage_present<LibString>,
                                       cmd::Judge::anything(),
                                       write_vb<kLongForm, kShortForm>,
                                       0,
                                       vb_empty};
const Row<int, LibString*> kVbReadSaleId{{"VB_ReadAbastecimento", 1000, "(&A", Checksum::appended},
                                         storage_present<LibString>,
                                         cmd::Judge::anything(),
                                         write_vb<kStandardCut, kStandardCut>,
                                         0,
                                         vb_empty};
const Row<int, LibString*> kVbReadSale2Id{{"VB_ReadAbastecimento", 5000, "(&@", Checksum::appended},
                                          storage_present<LibString>,
                                          cmd::Judge::anything(),
                                          write_vb<kFid2Cut, kFid2Cut>,
                                          0,
                                          vb_empty};

// ---- PB_ reads: the reply as it came, returned ----

Row<const char*> pb_read(std::string_view head, Checksum checksum) {
    return {{"VB_ReadAbastecimento", 1000, head, checksum},
            nullptr,
            cmd::Judge::anything(),
            [](Library&, const Answer& a) { return return_text(a.text); },
            nullptr};
}
const Row<const char*> kPbReadSale = pb_read("(&A)", Checksum::none);
const Row<const char*> kPbReadSaleId = pb_read("(&A", Checksum::appended);
const Row<const char*> kPbReadSale2Id = pb_read("(&@", Checksum::appended);

const char* pb(const Row<const char*>& row) {
    const char* r = cmd::run(row);
    return r ? r : guarded<const char*>("", [] { return return_text(""); });
}

// VB_NextSale, PB_NextSale: "(&I)" transmitted as VB_SendText transmits it,
// no reply awaited: 1 when all four characters were written.
int next_sale() {
    return with_link(0, [](Library& lib) { return lib.engine().transmit("VB_SendText", "(&I)") ? 1 : 0; });
}

// ---- Get reads: the reply as it came, cut to 255 ----

Row<int, unsigned char*> get_read(std::string_view trace_name, std::string_view head, Checksum checksum) {
    return {{trace_name, 1000, head, checksum},
            storage_present<unsigned char>,
            any_cut_to(kRawCapacity),
            [](Library&, const Answer& a, unsigned char* buf) {
                write_counted(buf, kRawCapacity, a.text);
                return 0;
            },
            0};
}
const Row<int, unsigned char*> kGetAbastecimento = get_read("GetAbastecimento", "(&A)", Checksum::none);
const Row<int, unsigned char*> kGetAbastecimentoIdent = get_read("GetAbastecimentoIdent", "(&A", Checksum::appended);
const Row<int, unsigned char*> kGetAbastecimento2Ident = get_read("GetAbastecimentoIdent", "(&@", Checksum::appended);

// ---- LePart and LeStReduzida: a short text cut out of the reply ----

constexpr const char* kNoPart = "00-000000";

// The nozzle code, "-", and the part the selector names (case-sensitive;
// another selector gives the empty text). Never acknowledges.
std::string part_of(const std::string& r, char selector) {
    std::string part;
    switch (selector) {
    case 'L':
        part = at(r, 8, 13);
        break;
    case 'T':
        part = at(r, 2, 7);
        break;
    case 'P':
        part = at(r, 14, 17);
        break;
    case 'C':
        part = at(r, 26, 27) + "/" + at(r, 28, 29) + ":" + at(r, 30, 31);
        break;
    case 'E':
        part = at(r, 20, 23);
        break;
    default:
        return {};
    }
    return at(r, 24, 25) + "-" + part;
}

const Row<int, unsigned char*, int> kLePart{
    {"LePart", 1000, "(&A)"},
    [](unsigned char* buf, int) { return storage_present(buf); },
    cmd::Judge::anything(),
    [](Library&, const Answer& a, unsigned char* buf, int selector) {
        const bool sale = a.reply.received() && is_standard_length(a.text) && a.text != "(0)";
        write_counted(buf, kRawCapacity, sale ? part_of(a.text, static_cast<char>(selector & 0xFF)) : kNoPart);
        return 0;
    },
    0,
    [](unsigned char* buf, int) {
        if (buf) write_counted(buf, kRawCapacity, kNoPart);
    },
};

// The one binding read that acknowledges, before its result is formed:
// nozzle code + volume digits (+ the totalizer digits of the long form).
const Row<int, unsigned char*> kLeStReduzida{
    {"LeStReduzida", 1000, "(&A)"},
    storage_present<unsigned char>,
    any_cut_to(kStandardCut),
    [](Library& lib, const Answer& a, unsigned char* buf) {
        std::string result = "(0)";
        switch (classify_standard(a)) {
        case StandardReply::nothing:
            break;
        case StandardReply::zero_sale:
            acknowledge(lib, Ack::plain);
            break;
        case StandardReply::sale:
            acknowledge(lib, Ack::plain);
            result = at(a.text, 24, 25) + at(a.text, 8, 13);
            if (a.text.size() == kLongForm) result += at(a.text, 38, 47);
            break;
        }
        write_counted(buf, kRawCapacity, result);
        return 0;
    },
    0,
    [](unsigned char* buf) {
        if (buf) write_counted(buf, kRawCapacity, "(0)");
    },
};

}  // namespace

VN_EXPORT int VB_ReadSale(LibString* var) { return cmd::run(kVbReadSale, var); }
VN_EXPORT int VB_ReadSaleId(LibString* var) { return cmd::run(kVbReadSaleId, var); }
VN_EXPORT int VB_ReadSale2Id(LibString* var) { return cmd::run(kVbReadSale2Id, var); }
VN_EXPORT int VB_NextSale() { return next_sale(); }

VN_EXPORT const char* PB_ReadSale() { return pb(kPbReadSale); }
VN_EXPORT const char* PB_ReadSaleId() { return pb(kPbReadSaleId); }
VN_EXPORT const char* PB_ReadSale2Id() { return pb(kPbReadSale2Id); }
VN_EXPORT int PB_NextSale() { return next_sale(); }

VN_EXPORT void GetAbastecimento(unsigned char* buf) { cmd::run(kGetAbastecimento, buf); }
VN_EXPORT void GetAbastecimentoIdent(unsigned char* buf) { cmd::run(kGetAbastecimentoIdent, buf); }
VN_EXPORT void GetAbastecimento2Ident(unsigned char* buf) { cmd::run(kGetAbastecimento2Ident, buf); }

VN_EXPORT void LePart(unsigned char* buf, int selector) { cmd::run(kLePart, buf, selector); }
VN_EXPORT void LeStReduzida(unsigned char* buf) { cmd::run(kLeStReduzida, buf); }

// Text conversions through the NUL escape; no controller involved. The
// caller's buffer must hold at least four bytes.
VN_EXPORT void VB_ReadSale2(char** buffer) {
    guarded(0, [&] {
        if (!buffer || !*buffer) return 0;
        decode_nul_escapes(*buffer);
        encode_nul_escapes(*buffer, "123");
        return 0;
    });
}

VN_EXPORT const char* VB_ReadSale3(const char* text) {
    return guarded<const char*>(nullptr, [&] { return return_text(decode_nul_escapes(text) + " ok"); });
}
