// The totalizer reads: a nozzle's running volume ("L") or amount ("$"),
// asked with "(&T" + nozzle code + kind + checksum. Ten exports do the one
// read; what tells them apart is the row: how the nozzle code and the kind
// are taken from the arguments, the trace name and time-out, and the form
// the result takes (a record, a text with the decimal comma, the digits,
// the total in hundredths, the reply itself) with its failure value.
//
// The reply is accepted by its length alone, 16 characters (short form)
// or 18 (long form); its checksum is not examined, and its nozzle code is
// reported as received, not compared with the one asked for (only the VB_
// reads compare it). Digits that are not a number are handed on unchecked
// by the text flavours; where a number is made of them (ConsultaEncerrante,
// the VB_ reads) such a reply gives the flavour's failure value, as a reply
// of another length does: a total that cannot be read is not a total.
#include <cstring>

#include "exports/family.h"
#include "protocol/frame.h"
#include "protocol/readings.h"
#include "text/convert.h"

using protocol::TotalizerFields;

namespace {

constexpr cmd::Command totals_command(std::string_view trace_name, std::uint32_t timeout_ms) {
    return cmd::command(trace_name, timeout_ms, "(&T").with_checksum();
}

constexpr std::string_view kTextFailure = "FALHA";
constexpr std::string_view kNoNozzle = "00";
constexpr std::string_view kNoReplyNozzle = "99";
constexpr std::string_view kNoDigits = "99999999";
constexpr double kValueDisconnected = -2.0;
constexpr double kValueFailure = -1.0;
constexpr int kHundredthsFailure = -1;

// ---- how the arguments make the command ----

std::string first_two(LibString text) { return libstr::read(text).substr(0, 2); }
// "$" as given; any other kind is the volume.
char amount_or_volume(char kind) { return kind == '$' ? '$' : 'L'; }

std::optional<Fields> fields(std::string nozzle, std::string_view kind) {
    nozzle += kind;
    return nozzle;
}
std::optional<Fields> fields(std::string nozzle, char kind) {
    return fields(std::move(nozzle), std::string_view(&kind, 1));
}

// ---- the one read, before any flavour writes it ----

// The fields of an accepted reply: received bytes of 16 or 18 characters.
std::optional<TotalizerFields> reading(const Answer& a) {
    if (!a.reply.received()) return std::nullopt;
    return protocol::split_totalizer(a.text);
}

std::optional<TotalizerFields> short_reading(const Answer& a) {
    std::optional<TotalizerFields> r = reading(a);
    if (r && r->long_form) return std::nullopt;
    return r;
}

// The totalizer text of either form, or "FALHA".
std::string total_text(const Answer& a) {
    const std::optional<TotalizerFields> r = reading(a);
    return r ? r->text() : std::string(kTextFailure);
}

// ---- ConsultaEncerrante: the record ----

void store(TotalizerRecord* record, std::string_view nozzle, double value) {
    TotalizerRecord out;
    std::memset(&out, 0, sizeof out);
    write_counted(out.Nozzle, nozzle);
    out.Value = value;
    std::memcpy(record, &out, sizeof out);
}

const auto kConsultaEncerrante =
    row_of<ConsultaEncerrante>(totals_command("ConsultaEncerrante", 3000))
        .needs({0})
        .fields_from([](TotalizerRecord*, u8 kind, LibString nozzle) {
            const char k = static_cast<char>(kind);
            return fields(first_two(nozzle), k == '$' || k == 'l' ? k : 'L');
        })
        .judged(Judge::anything())
        .writes([](const Answer& a, TotalizerRecord* record, u8, LibString) {
            const std::optional<TotalizerFields> r = reading(a);
            const std::optional<double> value = r ? r->value() : std::nullopt;
            if (value)
                store(record, r->nozzle, *value);
            else
                store(record, kNoNozzle, a.reply.kind == ReplyKind::disconnected ? kValueDisconnected : kValueFailure);
            return 0;
        })
        .fails_writing([](TotalizerRecord* record, u8, LibString) { store(record, kNoNozzle, kValueFailure); });

// ---- the totalizer text ----

int write_text(u8* text, const Answer& a) {
    write_counted(text, cmd::kCountedMax, total_text(a));
    return 0;
}
void write_text_failure(u8* text) { write_counted(text, cmd::kCountedMax, kTextFailure); }

// GetEncerranteVolume, GetEncerranteValor: the nozzle number as two
// hexadecimal digits.
template <char Kind>
const auto kByNumber = row_of<GetEncerranteVolume>(totals_command("LeSTEncerrante", 2500))
                           .needs({0})
                           .fields_from([](u8*, u8 nozzle) { return fields(protocol::hex2(nozzle), Kind); })
                           .judged(Judge::anything())
                           .writes([](const Answer& a, u8* text, u8) { return write_text(text, a); })
                           .fails_writing([](u8* text, u8) { write_text_failure(text); });

const auto kLeStEncerrante =
    row_of<LeSTEncerrante>(totals_command("LeSTEncerrante", 2500))
        .needs({0})
        .fields_from(
            [](u8*, LibString kind, LibString nozzle) { return fields(first_two(nozzle), libstr::read(kind)); })
        .judged(Judge::anything())
        .writes([](const Answer& a, u8* text, LibString, LibString) { return write_text(text, a); })
        .fails_writing([](u8* text, LibString, LibString) { write_text_failure(text); });

// RefEncerrante: "(" + the reply's nozzle code + ")" + the text of a short
// reply, cut to the caller's capacity.
const auto kRefEncerrante =
    row_of<RefEncerrante>(totals_command("RefEncerrante", 2000))
        .needs({2})
        .fields_from([](LibString nozzle, u8 kind, u8*, u8) {
            return fields(first_two(nozzle), amount_or_volume(static_cast<char>(kind)));
        })
        .judged(Judge::anything())
        .writes([](const Answer& a, LibString, u8, u8* text, u8 capacity) {
            const std::optional<TotalizerFields> r = short_reading(a);
            write_counted(text, capacity, r ? "(" + std::string(r->nozzle) + ")" + r->text() : std::string());
            return 0;
        })
        .fails_writing([](LibString, u8, u8* text, u8) { write_counted(text, 0, ""); });

// ---- the digits in all-text records ----

// CobLeEnc: the kind field becomes "L" unless it is exactly "$" (before
// anything is sent, so the record shows what was asked for).
const auto kCobLeEnc = row_of<CobLeEnc>(totals_command("CobLeEnc", 3000))
                           .needs({0})
                           .fields_from([](TotalizerQueryRecord* record) {
                               if (!(record->Kind[0] == 1 && record->Kind[1] == '$')) write_counted(record->Kind, "L");
                               return fields(read_counted(record->Nozzle, 2), read_counted(record->Kind, 1));
                           })
                           .judged(Judge::anything())
                           .writes([](const Answer& a, TotalizerQueryRecord* record) {
                               const std::optional<TotalizerFields> r = short_reading(a);
                               write_counted(record->Digits, r ? r->digits() : std::string());
                               return 0;
                           })
                           .fails_writing([](TotalizerQueryRecord* record) { write_counted(record->Digits, ""); });

void store(TotalizerTextRecord* record, std::string_view nozzle, std::string_view digits) {
    TotalizerTextRecord out;
    std::memset(&out, 0, sizeof out);
    write_counted(out.Nozzle, nozzle);
    write_counted(out.Digits, digits);
    std::memcpy(record, &out, sizeof out);
}

// LeStructEncerrante sends the first character of the kind text; with an
// empty kind text it asks for the volume, as CobLeEnc does with an empty
// kind field.
const auto kLeStructEncerrante =
    row_of<LeStructEncerrante>(totals_command("LeStructEncerrante", 3000))
        .needs({0})
        .fields_from([](TotalizerTextRecord*, LibString kind, LibString nozzle) {
            const std::string k = libstr::read(kind);
            return fields(libstr::read(nozzle), k.empty() ? 'L' : k[0]);
        })
        .judged(Judge::anything())
        .writes([](const Answer& a, TotalizerTextRecord* record, LibString, LibString) {
            const std::optional<TotalizerFields> r = short_reading(a);
            if (r)
                store(record, r->nozzle, r->digits());
            else
                store(record, a.reply.kind == ReplyKind::disconnected ? kNoNozzle : kNoReplyNozzle, kNoDigits);
            return 0;
        })
        .fails_writing(
            [](TotalizerTextRecord* record, LibString, LibString) { store(record, kNoReplyNozzle, kNoDigits); });

// ---- the total in hundredths ----

// VB_ReadTotalsCash takes a nozzle text of exactly two characters,
// VB_ReadTotalsVolume the first two of a longer one; a shorter text sends
// nothing.
template <bool ExactlyTwo>
std::optional<std::string> vb_nozzle(LibString nozzle) {
    const std::string n = libstr::read(nozzle);
    if (n.size() < 2 || (ExactlyTwo && n.size() != 2)) return std::nullopt;
    return n.substr(0, 2);
}

// Only a short reply for the kind and nozzle asked for; its eight digits
// read as a decimal integer with the library's conversion.
template <char Kind, bool ExactlyTwo>
const auto kVbTotals = row_of<VB_ReadTotalsCash>(totals_command("ConsultaEncerrante", 3000))
                           .fields_from([](LibString nozzle) -> std::optional<Fields> {
                               const std::optional<std::string> code = vb_nozzle<ExactlyTwo>(nozzle);
                               if (!code) return std::nullopt;
                               return fields(*code, Kind);
                           })
                           .judged(Judge::anything())
                           .writes([](const Answer& a, LibString nozzle) {
                               const std::optional<TotalizerFields> r = short_reading(a);
                               const std::string head =
                                   "(T" + std::string(1, Kind) + vb_nozzle<ExactlyTwo>(nozzle).value_or("");
                               std::int32_t hundredths = 0;
                               if (!r || a.text.compare(0, head.size(), head) != 0 ||
                                   !text::parse_int(r->digits(), &hundredths))
                                   return kHundredthsFailure;
                               return static_cast<int>(hundredths);
                           })
                           .fails(kHundredthsFailure);

// ---- the reply itself ----

const auto kGetEncerrante = row_of<GetEncerrante>(totals_command("GetEncerrante", 2000))
                                .needs({0})
                                .fields_from([](u8*, LibString nozzle, u8 kind) {
                                    return fields(libstr::read(nozzle), static_cast<char>(kind));
                                })
                                .judged(Judge::anything())
                                .writes(cmd::reply_text<cmd::kCountedMax>)
                                .fails_writing(cmd::send_failed_text<cmd::kCountedMax>);

}  // namespace

VN_EXPORT void ConsultaEncerrante(TotalizerRecord* record, u8 kind, LibString nozzle) {
    cmd::run(kConsultaEncerrante, record, kind, nozzle);
}
VN_EXPORT void GetEncerranteVolume(u8* text, u8 nozzle) { cmd::run(kByNumber<'L'>, text, nozzle); }
VN_EXPORT void GetEncerranteValor(u8* text, u8 nozzle) { cmd::run(kByNumber<'$'>, text, nozzle); }
VN_EXPORT void LeSTEncerrante(u8* text, LibString kind, LibString nozzle) {
    cmd::run(kLeStEncerrante, text, kind, nozzle);
}
VN_EXPORT void RefEncerrante(LibString nozzle, u8 kind, u8* text, u8 capacity) {
    cmd::run(kRefEncerrante, nozzle, kind, text, capacity);
}
VN_EXPORT void CobLeEnc(TotalizerQueryRecord* record) { cmd::run(kCobLeEnc, record); }
VN_EXPORT void LeStructEncerrante(TotalizerTextRecord* record, LibString kind, LibString nozzle) {
    cmd::run(kLeStructEncerrante, record, kind, nozzle);
}
VN_EXPORT int VB_ReadTotalsCash(LibString nozzle) { return cmd::run(kVbTotals<'$', true>, nozzle); }
VN_EXPORT int VB_ReadTotalsVolume(LibString nozzle) { return cmd::run(kVbTotals<'L', false>, nozzle); }
VN_EXPORT void GetEncerrante(u8* text, LibString nozzle, u8 kind) { cmd::run(kGetEncerrante, text, nozzle, kind); }
