// The sale reads and their acknowledgements: reads that acknowledge by
// themselves once they hold a sale, "Fix" reads that leave the sale
// presented for the caller to acknowledge after storing it, and raw reads
// that hand over the reply text and never acknowledge.
#include <string>

#include "boundary/abast_vb.h"
#include "boundary/counted_string.h"
#include "exports/guard.h"
#include "exports/runner.h"
#include "exports/sale_reads.h"
#include "protocol/sale.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::sales;
using cmd::Answer;
using cmd::Checksum;
using cmd::Row;
using cmd::storage_present;

namespace {

// ---- standard reads ----

void empty_sale(SaleRecord* rec) {
    if (rec) protocol::fill_empty_sale(*rec);
}

// "(0)", a reply word, an empty text or another length: the empty sale,
// nothing acknowledged. The zero sale is acknowledged (taken out of the
// buffer) and reported as the empty sale. A sale is decoded, then
// acknowledged when the flavour does, then handed over in one piece.
template <bool kAcknowledgeSale>
int write_standard(Library& lib, const Answer& a, SaleRecord* out) {
    SaleRecord rec;
    switch (classify_standard(a)) {
    case StandardReply::nothing:
        protocol::fill_empty_sale(rec);
        break;
    case StandardReply::zero_sale:
        acknowledge(lib, Ack::plain);
        protocol::fill_empty_sale(rec);
        break;
    case StandardReply::sale:
        protocol::decode_sale(a.text, lib.clock().local_time(), rec);
        if (kAcknowledgeSale) acknowledge(lib, Ack::plain);
        break;
    }
    *out = rec;
    return 0;
}

const Row<int, SaleRecord*> kLeAbastecimento{
    {"LeAbastecimento", 2000, "(&A)"},
    storage_present<SaleRecord>,
    any_cut_to(kStandardCut),
    write_standard<true>,
    0,
    empty_sale,
};

const Row<int, SaleRecord*> kLeAbFix{
    {"LeAbFix", 1000, "(&A)"},
    storage_present<SaleRecord>,
    any_cut_to(kStandardCut),
    write_standard<false>,
    0,
    empty_sale,
};

// ---- identified, doubly identified and fiscal reads ----

// A reply as long as the layout's cut is the sale (acknowledged first where
// the flavour does); anything shorter, "(0)" and the reply words included,
// is the empty record.
template <class Rec>
struct Layout {
    std::size_t length;
    void (*decode)(std::string_view reply, const LocalTime& now, Rec& out);
    void (*fill_empty)(Rec& out);
};

const Layout<FidSaleRecord> kFid{kStandardCut, protocol::decode_fid_sale, protocol::fill_empty_fid_sale};
const Layout<Fid2SaleRecord> kFid2{kFid2Cut, protocol::decode_fid2_sale, protocol::fill_empty_fid2_sale};
const Layout<PafSaleRecord> kPaf{
    kPafCut,
    [](std::string_view reply, const LocalTime&, PafSaleRecord& out) { protocol::decode_paf_sale(reply, out); },
    protocol::fill_empty_paf_sale};

template <class Rec>
int write_layout(Library& lib, const Answer& a, Rec* out, const Layout<Rec>& layout, Ack ack) {
    Rec rec;
    if (a.reply.received() && a.text.size() == layout.length) {
        layout.decode(a.text, lib.clock().local_time(), rec);
        acknowledge(lib, ack);
    } else {
        layout.fill_empty(rec);
    }
    *out = rec;
    return 0;
}

template <class Rec, const Layout<Rec>& kLayout>
void empty_layout(Rec* rec) {
    if (rec) kLayout.fill_empty(*rec);
}

template <class Rec, const Layout<Rec>& kLayout, Ack kAck>
int write_layout_row(Library& lib, const Answer& a, Rec* out) {
    return write_layout(lib, a, out, kLayout, kAck);
}

template <class Rec, const Layout<Rec>& kLayout, Ack kAck>
Row<int, Rec*> layout_row(std::string_view trace_name, std::uint32_t timeout_ms, std::string_view head,
                          Checksum checksum) {
    return {{trace_name, timeout_ms, head, checksum},
            storage_present<Rec>,
            any_cut_to(kLayout.length),
            write_layout_row<Rec, kLayout, kAck>,
            0,
            empty_layout<Rec, kLayout>};
}

// The identified reads form "(&A67)" and "(&@66)" from their heads; the
// fiscal read sends its fixed frame.
const Row<int, FidSaleRecord*> kLeAbastecimentoFid =
    layout_row<FidSaleRecord, kFid, Ack::fid>("LeAbastecimentoFid", 1500, "(&A", Checksum::appended);
const Row<int, FidSaleRecord*> kLeAbFidFix =
    layout_row<FidSaleRecord, kFid, Ack::none>("LeAbastecimentoFid", 1500, "(&A", Checksum::appended);
const Row<int, Fid2SaleRecord*> kLeAbastecimentoFid2 =
    layout_row<Fid2SaleRecord, kFid2, Ack::fid>("LeAbastecimentoFid2", 1500, "(&@", Checksum::appended);
const Row<int, Fid2SaleRecord*> kLeAbFid2Fix =
    layout_row<Fid2SaleRecord, kFid2, Ack::none>("LeAbastecimentoFid2", 1500, "(&@", Checksum::appended);
const Row<int, PafSaleRecord*> kLeAbastecimentoPAF1 =
    layout_row<PafSaleRecord, kPaf, Ack::plain>("LeAbastecimentoPAF1", 3000, "(&A299)", Checksum::none);
const Row<int, PafSaleRecord*> kLeAbastecimentoPAF1Fix =
    layout_row<PafSaleRecord, kPaf, Ack::none>("LeAbastecimentoPAF1", 3000, "(&A299)", Checksum::none);

// ---- all-text and raw reads ----

// LeStructSt: no "(0)" test and no zero-sale test; an accepted reply is
// written field by field, then acknowledged.
const Row<int, StSaleRecord*> kLeStructSt{
    {"LeStructSt", 1000, "(&A)"},
    storage_present<StSaleRecord>,
    any_cut_to(kStandardCut),
    [](Library& lib, const Answer& a, StSaleRecord* rec) {
        if (!a.reply.received() || !is_standard_length(a.text)) {
            protocol::write_st_sale_rejected(*rec);
            return 0;
        }
        protocol::write_st_sale(*rec, a.text, lib.clock().local_time());
        acknowledge(lib, Ack::plain);
        return 0;
    },
    0,
    [](StSaleRecord* rec) {
        if (rec) protocol::write_st_sale_rejected(*rec);
    },
};

// The reply exactly as the exchange gave it, cut to 255: nothing judged,
// nothing acknowledged.
Row<int, unsigned char*> raw_read(std::string_view trace_name) {
    return {{trace_name, 1000, "(&A)"},
            storage_present<unsigned char>,
            any_cut_to(kRawCapacity),
            [](Library&, const Answer& a, unsigned char* buf) {
                write_counted(buf, kRawCapacity, a.text);
                return 0;
            },
            0};
}

const Row<int, unsigned char*> kLeStringAb = raw_read("LeStringAb");
const Row<int, unsigned char*> kLeStringAbVB = raw_read("LeStringAbVB");

constexpr std::size_t kStringXCapacity = 60;

}  // namespace

VN_EXPORT void Incrementa() {
    with_link([](Library& lib) { acknowledge(lib, Ack::plain); });
}

VN_EXPORT void FidIncrementaAbast() {
    with_link([](Library& lib) { acknowledge(lib, Ack::fid); });
}

VN_EXPORT void LeAbastecimento(SaleRecord* rec) { cmd::run(kLeAbastecimento, rec); }
VN_EXPORT void LeAbFix(SaleRecord* rec) { cmd::run(kLeAbFix, rec); }

// LeAbastecimento into a local record, converted into the caller's AbastVB
// (the five texts replace the caller's, releasing those the library handed
// out before).
VN_EXPORT void VBLeAbastecimento(AbastVB* rec) {
    if (!rec) return;
    with_link([&](Library&) {
        SaleRecord sale;
        cmd::run(kLeAbastecimento, &sale);
        write_abast_vb(*rec, protocol::abast_vb_values(sale));
    });
}

// LeAbastecimento into a local record: its reply text (cut to 60) when it
// holds a sale, else "(0)".
VN_EXPORT void LeStringX(unsigned char* buf) {
    if (!buf) return;
    with_link([&](Library&) {
        SaleRecord sale;
        cmd::run(kLeAbastecimento, &sale);
        if (sale.Valid == 1)
            write_counted(buf, kStringXCapacity, read_counted(sale.ReplyText, sizeof sale.ReplyText - 1));
        else
            write_counted(buf, kStringXCapacity, "(0)");
    });
}

VN_EXPORT void LeStructSt(StSaleRecord* rec) { cmd::run(kLeStructSt, rec); }

VN_EXPORT void LeStringAb(unsigned char* buf, int /*unused*/, int /*unused*/) { cmd::run(kLeStringAb, buf); }
VN_EXPORT void LeStringAbVB(unsigned char* buf) { cmd::run(kLeStringAbVB, buf); }

VN_EXPORT void LeAbastecimentoFid(FidSaleRecord* rec) { cmd::run(kLeAbastecimentoFid, rec); }
VN_EXPORT void LeAbFidFix(FidSaleRecord* rec) { cmd::run(kLeAbFidFix, rec); }
VN_EXPORT void LeAbastecimentoFid2(Fid2SaleRecord* rec) { cmd::run(kLeAbastecimentoFid2, rec); }
VN_EXPORT void LeAbFid2Fix(Fid2SaleRecord* rec) { cmd::run(kLeAbFid2Fix, rec); }
VN_EXPORT void LeAbastecimentoPAF1(PafSaleRecord* rec) { cmd::run(kLeAbastecimentoPAF1, rec); }
VN_EXPORT void LeAbastecimentoPAF1Fix(PafSaleRecord* rec) { cmd::run(kLeAbastecimentoPAF1Fix, rec); }
