// The all-text sale reads for callers that declare fixed text fields: the
// reply's digit fields as they stand, at fixed offsets. Each acknowledges
// the sale it accepted.
#include <string>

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

bool is_no_sale(const Answer& a) { return a.reply.received() && a.text == "(0)"; }

// Nothing is cut first: a 53-character reply is refused, not shortened.
const Row<int, StSaleRecord*> kCobLeStructSt{
    {"CobLeStructSt", 1000, "(&A)"},
    storage_present<StSaleRecord>,
    cmd::Judge::anything(),
    [](Library& lib, const Answer& a, StSaleRecord* rec) {
        if (a.reply.received() && is_standard_length(a.text)) {
            protocol::write_st_sale(*rec, a.text, lib.clock().local_time());
            acknowledge(lib, Ack::plain);
        } else if (is_no_sale(a)) {
            protocol::write_st_sale_rejected(*rec);
        } else {
            protocol::write_st_sale_refused(*rec, a.text);
        }
        return 0;
    },
    0,
    [](StSaleRecord* rec) {
        if (rec) protocol::write_st_sale_rejected(*rec);
    },
};

// The identified read under the standard read's trace name; its first 75
// characters are the sale, acknowledged once its fields are written.
const Row<int, StFidSaleRecord*> kCobLeStructIDSt{
    {"CobLeStructSt", 2000, "(&A", Checksum::appended},
    storage_present<StFidSaleRecord>,
    any_cut_to(kStandardCut),
    [](Library& lib, const Answer& a, StFidSaleRecord* rec) {
        if (a.reply.received() && a.text.size() == kStandardCut) {
            protocol::write_st_fid_sale(*rec, a.text, lib.clock().local_time());
            acknowledge(lib, Ack::fid);
        } else if (is_no_sale(a)) {
            protocol::write_st_fid_sale_rejected(*rec);
        } else {
            protocol::write_st_fid_sale_refused(*rec, a.text);
        }
        return 0;
    },
    0,
    [](StFidSaleRecord* rec) {
        if (rec) protocol::write_st_fid_sale_rejected(*rec);
    },
};

// Exactly 123 characters; anything else changes the first field only.
const Row<int, StPafSaleRecord*> kCobLeStructStPAF{
    {"CobLeStructStPAF", 1000, "(&A2", Checksum::appended},
    storage_present<StPafSaleRecord>,
    cmd::Judge::anything(),
    [](Library& lib, const Answer& a, StPafSaleRecord* rec) {
        if (a.reply.received() && a.text.size() == kPafCut) {
            protocol::write_st_paf_sale(*rec, a.text);
            acknowledge(lib, Ack::plain);
        } else {
            protocol::write_st_paf_sale_rejected(*rec);
        }
        return 0;
    },
    0,
    [](StPafSaleRecord* rec) {
        if (rec) protocol::write_st_paf_sale_rejected(*rec);
    },
};

}  // namespace

VN_EXPORT void CobLeStructSt(StSaleRecord* rec) { cmd::run(kCobLeStructSt, rec); }
VN_EXPORT void CobLeStructIDSt(StFidSaleRecord* rec) { cmd::run(kCobLeStructIDSt, rec); }

VN_EXPORT void CobLeStructStPAF(StPafSaleRecord* rec) { cmd::run(kCobLeStructStPAF, rec); }
