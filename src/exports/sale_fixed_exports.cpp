// The all-text sale reads for callers that declare fixed text fields: the
// reply's digit fields as they stand, at fixed offsets. Each acknowledges
// the sale it accepted, once its fields are written.
#include "exports/family.h"
#include "exports/sale_reads.h"
#include "protocol/sale.h"

using namespace vn::sales;

namespace {

bool is_no_sale(const Answer& a) { return a.reply.received() && a.text == "(0)"; }

// Nothing is cut first: a 53-character reply is refused, not shortened.
const auto kCobLeStructSt = row_of<CobLeStructSt>(command("CobLeStructSt", 1000, "(&A)"))
                                .needs({0})
                                .judged(Judge::anything())
                                .writes([](const Answer& a, StSaleRecord* rec) {
                                    if (holds_standard_length(a))
                                        protocol::write_st_sale(*rec, a.text, a.now);
                                    else if (is_no_sale(a))
                                        protocol::write_st_sale_rejected(*rec);
                                    else
                                        protocol::write_st_sale_refused(*rec, a.text);
                                    return 0;
                                })
                                .acknowledges(kIncrementa, holds_standard_length)
                                .fails_writing([](StSaleRecord* rec) { protocol::write_st_sale_rejected(*rec); });

// The identified read under the standard read's trace name; its first 75
// characters are the sale.
const auto kCobLeStructIDSt =
    row_of<CobLeStructIDSt>(command("CobLeStructSt", 2000, "(&A").with_checksum())
        .needs({0})
        .judged(Judge::anything_cut_to(protocol::kFrameCut))
        .writes([](const Answer& a, StFidSaleRecord* rec) {
            if (holds_length<protocol::kFrameCut>(a))
                protocol::write_st_fid_sale(*rec, a.text, a.now);
            else if (is_no_sale(a))
                protocol::write_st_fid_sale_rejected(*rec);
            else
                protocol::write_st_fid_sale_refused(*rec, a.text);
            return 0;
        })
        .acknowledges(kFidIncrementaAbast, holds_length<protocol::kFrameCut>)
        .fails_writing([](StFidSaleRecord* rec) { protocol::write_st_fid_sale_rejected(*rec); });

// Exactly 123 characters; anything else changes the first field only.
const auto kCobLeStructStPAF =
    row_of<CobLeStructStPAF>(command("CobLeStructStPAF", 1000, "(&A2").with_checksum())
        .needs({0})
        .judged(Judge::anything())
        .writes([](const Answer& a, StPafSaleRecord* rec) {
            if (holds_length<kPafCut>(a))
                protocol::write_st_paf_sale(*rec, a.text);
            else
                protocol::write_st_paf_sale_rejected(*rec);
            return 0;
        })
        .acknowledges(kIncrementa, holds_length<kPafCut>)
        .fails_writing([](StPafSaleRecord* rec) { protocol::write_st_paf_sale_rejected(*rec); });

}  // namespace

VN_EXPORT void CobLeStructSt(StSaleRecord* rec) { cmd::run(kCobLeStructSt, rec); }
VN_EXPORT void CobLeStructIDSt(StFidSaleRecord* rec) { cmd::run(kCobLeStructIDSt, rec); }
VN_EXPORT void CobLeStructStPAF(StPafSaleRecord* rec) { cmd::run(kCobLeStructStPAF, rec); }
