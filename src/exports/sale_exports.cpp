// The sale reads and their acknowledgements: reads that acknowledge by
// themselves once they hold a sale, "Fix" reads that leave the sale
// presented for the caller to acknowledge after storing it, and raw reads
// that hand over the reply text and never acknowledge.
#include "boundary/abast_vb.h"
#include "exports/family.h"
#include "exports/sale_reads.h"
#include "protocol/sale.h"

using namespace vn::sales;

namespace {

// ---- standard reads ----

// "(0)", a reply word, an empty text or another length: the empty sale. The
// zero sale is reported as the empty sale (and taken out by the row). A sale
// is decoded with the local time of the reply.
SaleRecord standard_sale(const Answer& a) {
    SaleRecord rec;
    if (classify_standard(a) == StandardReply::sale)
        protocol::decode_sale(a.text, a.now, rec);
    else
        protocol::fill_empty_sale(rec);
    return rec;
}

SaleRecord empty_sale() {
    SaleRecord rec;
    protocol::fill_empty_sale(rec);
    return rec;
}

// The standard read's frame, time-out and judgement, and its
// acknowledgement of what it takes out; the flavours differ in the form
// they write.
template <class Out>
Row<int, Out*> standard_read(std::string_view trace_name, std::uint32_t timeout_ms, bool (*takes_out)(const Answer&)) {
    return row<int, Out*>(command(trace_name, timeout_ms, "(&A)"))
        .needs({0})
        .judged(Judge::anything_cut_to(protocol::kFrameCut))
        .acknowledges(kIncrementa, takes_out);
}

const RowOf<LeAbastecimento> kLeAbastecimento = standard_read<SaleRecord>("LeAbastecimento", 2000, takes_out_standard)
                                                    .writes([](const Answer& a, SaleRecord* out) {
                                                        *out = standard_sale(a);
                                                        return 0;
                                                    })
                                                    .fails_writing([](SaleRecord* out) { *out = empty_sale(); });

const RowOf<LeAbFix> kLeAbFix = standard_read<SaleRecord>("LeAbFix", 1000, takes_out_zero_sale)
                                    .writes(kLeAbastecimento.write)
                                    .fails_writing(kLeAbastecimento.write_failure);

// LeAbastecimento converted into the caller's AbastVB (the five texts
// replace the caller's, releasing those the library handed out before).
const RowOf<VBLeAbastecimento> kVBLeAbastecimento =
    standard_read<AbastVB>("LeAbastecimento", 2000, takes_out_standard)
        .writes([](const Answer& a, AbastVB* out) {
            write_abast_vb(*out, protocol::abast_vb_values(standard_sale(a)));
            return 0;
        })
        .fails_writing([](AbastVB* out) { write_abast_vb(*out, protocol::abast_vb_values(empty_sale())); });

// LeAbastecimento whose result is its reply text (cut to 60) when it holds
// a sale, else "(0)".
constexpr std::size_t kStringXCapacity = 60;
const RowOf<LeStringX> kLeStringX =
    standard_read<unsigned char>("LeAbastecimento", 2000, takes_out_standard)
        .writes([](const Answer& a, unsigned char* buf) {
            const SaleRecord sale = standard_sale(a);
            if (sale.Valid == 1)
                write_counted(buf, kStringXCapacity, read_counted(sale.ReplyText, sizeof sale.ReplyText - 1));
            else
                write_counted(buf, kStringXCapacity, "(0)");
            return 0;
        })
        .fails_writing([](unsigned char* buf) { write_counted(buf, kStringXCapacity, "(0)"); });

// ---- identified, doubly identified and fiscal reads ----

// A reply as long as the layout's cut is the sale (acknowledged where the
// flavour does); anything shorter, "(0)" and the reply words included, is
// the empty record.
template <class Rec>
struct Layout {
    std::size_t length;
    void (*decode)(std::string_view reply, const LocalTime& now, Rec& out);
    void (*fill_empty)(Rec& out);
};

constexpr Layout<FidSaleRecord> kFid{protocol::kFrameCut, protocol::decode_fid_sale, protocol::fill_empty_fid_sale};
constexpr Layout<Fid2SaleRecord> kFid2{kFid2Cut, protocol::decode_fid2_sale, protocol::fill_empty_fid2_sale};
constexpr Layout<PafSaleRecord> kPaf{
    kPafCut,
    [](std::string_view reply, const LocalTime&, PafSaleRecord& out) { protocol::decode_paf_sale(reply, out); },
    protocol::fill_empty_paf_sale};

template <class Rec, const Layout<Rec>& kLayout>
int write_layout(const Answer& a, Rec* out) {
    Rec rec;
    if (a.reply.received() && a.text.size() == kLayout.length)
        kLayout.decode(a.text, a.now, rec);
    else
        kLayout.fill_empty(rec);
    *out = rec;
    return 0;
}

template <class Rec, const Layout<Rec>& kLayout>
void empty_layout(Rec* rec) {
    kLayout.fill_empty(*rec);
}

// The read of a layout; `ack` the acknowledgement of a sale it holds
// (none: the Fix flavours).
template <class Rec, const Layout<Rec>& kLayout>
Row<int, Rec*> layout_read(const cmd::Command& read, const cmd::Command* ack) {
    Row<int, Rec*> r = row<int, Rec*>(read)
                           .needs({0})
                           .judged(Judge::anything_cut_to(kLayout.length))
                           .writes(write_layout<Rec, kLayout>)
                           .fails_writing(empty_layout<Rec, kLayout>);
    return ack ? r.acknowledges(*ack, holds_length<kLayout.length>) : r;
}

// The identified reads form "(&A67)" and "(&@66)" from their heads; the
// fiscal read sends its fixed frame.
constexpr cmd::Command kFidRead = command("LeAbastecimentoFid", 1500, "(&A").with_checksum();
constexpr cmd::Command kFid2Read = command("LeAbastecimentoFid2", 1500, "(&@").with_checksum();
constexpr cmd::Command kPafRead = command("LeAbastecimentoPAF1", 3000, "(&A299)");

const RowOf<LeAbastecimentoFid> kLeAbastecimentoFid = layout_read<FidSaleRecord, kFid>(kFidRead, &kFidIncrementaAbast);
const RowOf<LeAbFidFix> kLeAbFidFix = layout_read<FidSaleRecord, kFid>(kFidRead, nullptr);
const RowOf<LeAbastecimentoFid2> kLeAbastecimentoFid2 =
    layout_read<Fid2SaleRecord, kFid2>(kFid2Read, &kFidIncrementaAbast);
const RowOf<LeAbFid2Fix> kLeAbFid2Fix = layout_read<Fid2SaleRecord, kFid2>(kFid2Read, nullptr);
const RowOf<LeAbastecimentoPAF1> kLeAbastecimentoPAF1 = layout_read<PafSaleRecord, kPaf>(kPafRead, &kIncrementa);
const RowOf<LeAbastecimentoPAF1Fix> kLeAbastecimentoPAF1Fix = layout_read<PafSaleRecord, kPaf>(kPafRead, nullptr);

// ---- all-text and raw reads ----

// LeStructSt: no "(0)" test and no zero-sale test; an accepted reply is
// written field by field, then acknowledged.
const auto kLeStructSt = row_of<LeStructSt>(command("LeStructSt", 1000, "(&A)"))
                             .needs({0})
                             .judged(Judge::anything_cut_to(protocol::kFrameCut))
                             .writes([](const Answer& a, StSaleRecord* rec) {
                                 if (holds_standard_length(a))
                                     protocol::write_st_sale(*rec, a.text, a.now);
                                 else
                                     protocol::write_st_sale_rejected(*rec);
                                 return 0;
                             })
                             .acknowledges(kIncrementa, holds_standard_length)
                             .fails_writing([](StSaleRecord* rec) { protocol::write_st_sale_rejected(*rec); });

// The reply exactly as the exchange gave it, cut to 255: nothing judged,
// nothing acknowledged.
Row<int, unsigned char*> raw_read(std::string_view trace_name) {
    return row<int, unsigned char*>(command(trace_name, 1000, "(&A)"))
        .needs({0})
        .judged(Judge::anything_cut_to(cmd::kCountedMax))
        .writes(cmd::reply_text<cmd::kCountedMax>);
}

const Row<int, unsigned char*> kLeStringAb = raw_read("LeStringAb");
const RowOf<LeStringAbVB> kLeStringAbVB = raw_read("LeStringAbVB");

// The acknowledgements on their own, their reply unexamined.
const auto kIncrementaRow = row_of<Incrementa>(kIncrementa).judged(Judge::anything()).writes(cmd::nothing);
const auto kFidIncrementaAbastRow =
    row_of<FidIncrementaAbast>(kFidIncrementaAbast).judged(Judge::anything()).writes(cmd::nothing);

}  // namespace

VN_EXPORT void Incrementa() { cmd::run(kIncrementaRow); }
VN_EXPORT void FidIncrementaAbast() { cmd::run(kFidIncrementaAbastRow); }

VN_EXPORT void LeAbastecimento(SaleRecord* rec) { cmd::run(kLeAbastecimento, rec); }
VN_EXPORT void LeAbFix(SaleRecord* rec) { cmd::run(kLeAbFix, rec); }
VN_EXPORT void VBLeAbastecimento(AbastVB* rec) { cmd::run(kVBLeAbastecimento, rec); }
VN_EXPORT void LeStringX(unsigned char* buf) { cmd::run(kLeStringX, buf); }
VN_EXPORT void LeStructSt(StSaleRecord* rec) { cmd::run(kLeStructSt, rec); }

VN_EXPORT void LeStringAb(unsigned char* buf, int /*unused*/, int /*unused*/) { cmd::run(kLeStringAb, buf); }
VN_EXPORT void LeStringAbVB(unsigned char* buf) { cmd::run(kLeStringAbVB, buf); }

VN_EXPORT void LeAbastecimentoFid(FidSaleRecord* rec) { cmd::run(kLeAbastecimentoFid, rec); }
VN_EXPORT void LeAbFidFix(FidSaleRecord* rec) { cmd::run(kLeAbFidFix, rec); }
VN_EXPORT void LeAbastecimentoFid2(Fid2SaleRecord* rec) { cmd::run(kLeAbastecimentoFid2, rec); }
VN_EXPORT void LeAbFid2Fix(Fid2SaleRecord* rec) { cmd::run(kLeAbFid2Fix, rec); }
VN_EXPORT void LeAbastecimentoPAF1(PafSaleRecord* rec) { cmd::run(kLeAbastecimentoPAF1, rec); }
VN_EXPORT void LeAbastecimentoPAF1Fix(PafSaleRecord* rec) { cmd::run(kLeAbastecimentoPAF1Fix, rec); }
