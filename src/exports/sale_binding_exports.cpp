// The sale reads for calling environments that take no fixed-layout
// record: the reply text in a LibString with a status code (VB_), as a
// returned NUL-terminated text (PB_), in a counted string as it came (Get),
// or a short text cut out of it (LePart, LeStReduzida). Apart from
// LeStReduzida none acknowledges: the caller does, with VB_NextSale,
// PB_NextSale or Incrementa, once it has stored the sale.
#include "boundary/nul_escape.h"
#include "boundary/returned_text.h"
#include "exports/family.h"
#include "exports/sale_reads.h"

using namespace vn::sales;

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
int write_vb(const Answer& a, LibString* var) {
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

void vb_empty(LibString* var) { libstr::assign(var, ""); }

template <std::size_t kLength1, std::size_t kLength2>
Row<int, LibString*> vb_read(const cmd::Command& read) {
    return row<int, LibString*>(read)
        .needs({0})
        .judged(Judge::anything())
        .writes(write_vb<kLength1, kLength2>)
        .fails_writing(vb_empty);
}

const RowOf<VB_ReadSale> kVbReadSale = vb_read<kLongForm, kShortForm>(command("VB_ReadAbastecimento", 1000, "(&A)"));
const RowOf<VB_ReadSaleId> kVbReadSaleId =
    vb_read<protocol::kFrameCut, protocol::kFrameCut>(command("VB_ReadAbastecimento", 1000, "(&A").with_checksum());
const RowOf<VB_ReadSale2Id> kVbReadSale2Id =
    vb_read<kFid2Cut, kFid2Cut>(command("VB_ReadAbastecimento", 5000, "(&@").with_checksum());

// ---- PB_ reads: the reply as it came, returned ----

Row<const char*> pb_read(const cmd::Command& read) {
    return row<const char*>(read)
        .judged(Judge::anything())
        .writes(cmd::returned_reply)
        .fails("")
        .fails_made_by(cmd::returned_empty);
}
const RowOf<PB_ReadSale> kPbReadSale = pb_read(command("VB_ReadAbastecimento", 1000, "(&A)"));
const RowOf<PB_ReadSaleId> kPbReadSaleId = pb_read(command("VB_ReadAbastecimento", 1000, "(&A").with_checksum());
const RowOf<PB_ReadSale2Id> kPbReadSale2Id = pb_read(command("VB_ReadAbastecimento", 1000, "(&@").with_checksum());

// VB_NextSale, PB_NextSale: "(&I)" transmitted as VB_SendText transmits it,
// no reply awaited: 1 when all four characters were written.
const auto kNextSale = row_of<VB_NextSale>(command("VB_SendText", 0, "(&I)").transmitted()).writes(cmd::done).fails(0);

// ---- Get reads: the reply as it came, cut to 255 ----

Row<int, unsigned char*> get_read(const cmd::Command& read) {
    return row<int, unsigned char*>(read)
        .needs({0})
        .judged(Judge::anything_cut_to(cmd::kCountedMax))
        .writes(cmd::reply_text<cmd::kCountedMax>);
}
const RowOf<GetAbastecimento> kGetAbastecimento = get_read(command("GetAbastecimento", 1000, "(&A)"));
const RowOf<GetAbastecimentoIdent> kGetAbastecimentoIdent =
    get_read(command("GetAbastecimentoIdent", 1000, "(&A").with_checksum());
const RowOf<GetAbastecimento2Ident> kGetAbastecimento2Ident =
    get_read(command("GetAbastecimentoIdent", 1000, "(&@").with_checksum());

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

const auto kLePart =
    row_of<LePart>(command("LePart", 1000, "(&A)"))
        .needs({0})
        .judged(Judge::anything())
        .writes([](const Answer& a, unsigned char* buf, int selector) {
            const bool sale = a.reply.received() && is_standard_length(a.text) && a.text != "(0)";
            write_counted(buf, cmd::kCountedMax, sale ? part_of(a.text, static_cast<char>(selector & 0xFF)) : kNoPart);
            return 0;
        })
        .fails_writing([](unsigned char* buf, int) { write_counted(buf, cmd::kCountedMax, kNoPart); });

// The one binding read that acknowledges (what it takes out, as
// LeAbastecimento does): nozzle code + volume digits (+ the totalizer
// digits of the long form).
const auto kLeStReduzida = row_of<LeStReduzida>(command("LeStReduzida", 1000, "(&A)"))
                               .needs({0})
                               .judged(Judge::anything_cut_to(protocol::kFrameCut))
                               .writes([](const Answer& a, unsigned char* buf) {
                                   std::string result = "(0)";
                                   if (classify_standard(a) == StandardReply::sale) {
                                       result = at(a.text, 24, 25) + at(a.text, 8, 13);
                                       if (a.text.size() == kLongForm) result += at(a.text, 38, 47);
                                   }
                                   write_counted(buf, cmd::kCountedMax, result);
                                   return 0;
                               })
                               .acknowledges(kIncrementa, takes_out_standard)
                               .fails_writing([](unsigned char* buf) { write_counted(buf, cmd::kCountedMax, "(0)"); });

}  // namespace

VN_EXPORT int VB_ReadSale(LibString* var) { return cmd::run(kVbReadSale, var); }
VN_EXPORT int VB_ReadSaleId(LibString* var) { return cmd::run(kVbReadSaleId, var); }
VN_EXPORT int VB_ReadSale2Id(LibString* var) { return cmd::run(kVbReadSale2Id, var); }
VN_EXPORT int VB_NextSale() { return cmd::run(kNextSale); }

VN_EXPORT const char* PB_ReadSale() { return cmd::run(kPbReadSale); }
VN_EXPORT const char* PB_ReadSaleId() { return cmd::run(kPbReadSaleId); }
VN_EXPORT const char* PB_ReadSale2Id() { return cmd::run(kPbReadSale2Id); }
VN_EXPORT int PB_NextSale() { return cmd::run(kNextSale); }

VN_EXPORT void GetAbastecimento(unsigned char* buf) { cmd::run(kGetAbastecimento, buf); }
VN_EXPORT void GetAbastecimentoIdent(unsigned char* buf) { cmd::run(kGetAbastecimentoIdent, buf); }
VN_EXPORT void GetAbastecimento2Ident(unsigned char* buf) { cmd::run(kGetAbastecimento2Ident, buf); }

VN_EXPORT void LePart(unsigned char* buf, int selector) { cmd::run(kLePart, buf, selector); }
VN_EXPORT void LeStReduzida(unsigned char* buf) { cmd::run(kLeStReduzida, buf); }

// Text conversions through the NUL escape; no controller involved (not
// command exports). The caller's buffer must hold at least four bytes.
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
