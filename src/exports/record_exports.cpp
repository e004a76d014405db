// The stored records and the events: the controller's numbered store of
// the sales it recorded, read back by record number ("(&LR"), and its
// numbered list of events ("(&LL"). A stored record is read, never
// acknowledged: reading one takes nothing from the sale buffer.
#include "exports/family.h"
#include "exports/record_commands.h"
#include "exports/sale_reads.h"
#include "protocol/codecs.h"
#include "protocol/sale.h"

namespace {

// The reads of a stored record see at most this much of the reply.
constexpr std::size_t kRecordCut = 100;
constexpr std::size_t kFidRecordLength = 74;
constexpr char kFailed[] = "FALHA";

template <class Rec>
std::optional<cmd::Fields> record_number_for(Rec*, std::int32_t n) {
    return fields::record_number(n);
}

constexpr cmd::Command record_read(std::string_view trace_name, std::uint32_t timeout_ms) {
    return command(trace_name, timeout_ms, "(&LR").with_checksum();
}

// LeRegistro: a reply whose nozzle code (characters 24-25) is "00" is an
// empty store position; one of at least 52 characters is decoded from its
// first 51 and a ")" (always the long form: for a longer reply the
// characters at 50-51 stand as its checksum). Anything else, every reply
// word included, leaves the caller's record as it was.
int write_record(const Answer& a, SaleRecord* out, std::int32_t) {
    SaleRecord rec;
    if (protocol::reply_field(a.text, 24, 2) == "00") {
        protocol::fill_empty_sale(rec);
    } else if (a.text.size() >= sales::kLongForm) {
        protocol::decode_sale(a.text.substr(0, sales::kLongForm - 1) + ")", a.now, rec);
    } else {
        return 0;
    }
    *out = rec;
    return 0;
}

const auto kLeRegistro = row_of<LeRegistro>(record_read("LeRegistro", 2000))
                             .needs({0})
                             .fields_from(record_number_for<SaleRecord>)
                             .judged(Judge::anything_cut_to(kRecordCut))
                             .writes(write_record);

// LeRegistroFid: exactly 74 characters is an identified record; anything
// else is the empty identified sale.
void empty_fid_record(FidSaleRecord* out, std::int32_t) { protocol::fill_empty_fid_sale(*out); }

const auto kLeRegistroFid = row_of<LeRegistroFid>(record_read("LeRegistro", 1000))
                                .needs({0})
                                .fields_from(record_number_for<FidSaleRecord>)
                                .judged(Judge::anything_cut_to(kRecordCut))
                                .writes([](const Answer& a, FidSaleRecord* out, std::int32_t n) {
                                    if (a.text.size() != kFidRecordLength) {
                                        empty_fid_record(out, n);
                                        return 0;
                                    }
                                    FidSaleRecord rec;
                                    protocol::decode_fid_sale(a.text, a.now, rec);
                                    *out = rec;
                                    return 0;
                                })
                                .fails_writing(empty_fid_record);

// LeStRegistro, LeStRegistroFid: the reply itself when it has at least 52
// characters (not validated further), else "FALHA".
const auto kLeStRegistro =
    row_of<LeStRegistro>(record_read("LeStRegistro", 1000))
        .needs({0})
        .fields_from(record_number_for<unsigned char>)
        .judged(Judge::anything_cut_to(cmd::kCountedMax))
        .writes([](const Answer& a, unsigned char* buf, std::int32_t) {
            write_counted(buf, cmd::kCountedMax, a.text.size() < sales::kLongForm ? kFailed : a.text);
            return 0;
        })
        .fails_writing([](unsigned char* buf, std::int32_t) { write_counted(buf, cmd::kCountedMax, kFailed); });

// GetRegistro: the reply as it came. A record number outside 0-9999 sends
// nothing and gives the empty text.
const RowOf<GetRegistro> kGetRegistro =
    records::reply_text_row<fields::record_number_in_range>(record_read("GetRegistro", 500));

// LeEvento: the reply as it came, for any event number (never cut).
const RowOf<LeEvento> kLeEvento = records::reply_text_row<records::any_number<fields::event_number>>(
    command("LeEvento", 1000, "(&LL").with_checksum());

}  // namespace

VN_EXPORT void LeRegistro(SaleRecord* rec, std::int32_t number) { cmd::run(kLeRegistro, rec, number); }
VN_EXPORT void LeRegistroFid(FidSaleRecord* rec, std::int32_t number) { cmd::run(kLeRegistroFid, rec, number); }
VN_EXPORT void LeStRegistro(unsigned char* buf, std::int32_t number) { cmd::run(kLeStRegistro, buf, number); }
VN_EXPORT void LeStRegistroFid(unsigned char* buf, std::int32_t number) { cmd::run(kLeStRegistro, buf, number); }
VN_EXPORT void GetRegistro(unsigned char* buf, std::int32_t number) { cmd::run(kGetRegistro, buf, number); }

VN_EXPORT void LeEvento(unsigned char* buf, std::int32_t number) { cmd::run(kLeEvento, buf, number); }
