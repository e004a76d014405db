// The identification module's own commands, all with "?" as the frame's
// second character: the current identification ("(?A"), the module's
// status ("(?S"), its increment ("(?I"), a mode ("(?M"), the activation
// ("(?P"), its clock ("(?H" ... ")", no checksum, answered "(%H)") and one
// of its stored records ("(?LR").
#include <cstring>

#include "exports/family.h"
#include "exports/record_commands.h"
#include "exports/sale_reads.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"

namespace {

constexpr std::size_t kIdentLength = 37;
constexpr std::size_t kStatusMinimum = 34;
constexpr std::size_t kStatusCapacity = 32;
constexpr std::size_t kActionCut = 50;

// ---- FidIdent ----

// The record is built whole, then copied into the caller's in one piece;
// reserved bytes and the bytes after each text are zeros.
FidIdentRecord ident_record(const Answer& a) {
    FidIdentRecord rec;
    std::memset(&rec, 0, sizeof rec);
    if (!a.reply.received()) return rec;
    const std::string_view r = a.text;
    if (r.size() == kIdentLength) {
        rec.Valid = 1;
        write_counted(rec.Tag, protocol::reply_field(r, 3, 16));
        write_counted(rec.Pair1, protocol::reply_field(r, 19, 2));
        write_counted(rec.Pair2, protocol::reply_field(r, 21, 2));
        write_counted(rec.Pair3, protocol::reply_field(r, 23, 2));
        write_counted(rec.Pair4, protocol::reply_field(r, 25, 2));
        write_counted(rec.Pair5, protocol::reply_field(r, 27, 2));
        // Characters that are not four decimal digits give the number 0.
        rec.Number = fields::digits_value(protocol::reply_field(r, 29, 4)).value_or(0);
        rec.LowDigitsZero = protocol::reply_field(r, 31, 2) == "00" ? 1 : 0;
        write_counted(rec.ReplyText, r);
    } else if (r == "(0)") {
        rec.Valid = 1;
        for (auto* field : {&rec.Pair1, &rec.Pair2, &rec.Pair3, &rec.Pair4, &rec.Pair5}) write_counted(*field, "0");
        write_counted(rec.Tag, "0");
        write_counted(rec.ReplyText, r);
    }
    return rec;
}

void store_ident(const Answer& a, FidIdentRecord* out) {
    const FidIdentRecord rec = ident_record(a);
    *out = rec;
}

const auto kFidIdent = row_of<FidIdent>(command("LeFidIdent", 1000, "(?A").with_checksum())
                           .needs({0})
                           .judged(Judge::anything())
                           .writes([](const Answer& a, FidIdentRecord* out) {
                               store_ident(a, out);
                               return 0;
                           })
                           .fails_writing([](FidIdentRecord* out) { store_ident(Answer{}, out); });

// ---- FidStatus ----

// The 32 characters at 3-34 of a reply of at least 34 (cut to 75 first);
// anything shorter, an empty reply and every reply word, is "SEM RESPOSTA".
void status_failed(unsigned char* out) { write_counted(out, kStatusCapacity, kNoAnswer); }

const auto kFidStatus =
    row_of<FidStatus>(command("LeFidStatus", 1000, "(?S").with_checksum())
        .needs({0})
        .judged(Judge::anything_cut_to(protocol::kFrameCut))
        .writes([](const Answer& a, unsigned char* out) {
            if (a.text.size() < kStatusMinimum)
                status_failed(out);
            else
                write_counted(out, kStatusCapacity, protocol::reply_field(a.text, 3, kStatusCapacity));
            return 0;
        })
        .fails_writing(status_failed);

// ---- FidIncrementa ----

const auto kFidIncrementa = row_of<FidIncrementa>(command("IncrementaFid", 1, "(?I").with_checksum())
                                .judged(Judge::anything())
                                .writes(cmd::nothing);

// ---- FidModo, FidAciona ----

// The module's answer to a mode or an activation: 1 for the echo "(" +
// letter + code + ")", the code as sent whatever its length; 2, 3, 4 for
// the refusals "t", "b", "m"; 0 for anything else.
template <char kLetter>
std::uint8_t module_echo(const Answer& a, std::string_view code) {
    if (!a.reply.received()) return 0;
    const std::string head = std::string("(") + kLetter;
    if (a.text == head + std::string(code) + ")") return 1;
    if (a.text == head + "?t)") return 2;
    if (a.text == head + "?b)") return 3;
    if (a.text == head + "?m)") return 4;
    return 0;
}

int verdict(const Answer& a) { return a.verdict; }

// The frame is cut after its checksum is added, as the module's commands
// have always been sent, and the reply to the same length.
const auto kFidModo = row_of<FidModo>(command("FidModo", 800, "(?M").with_checksum().cut_to(protocol::kFrameCut))
                          .fields_from([](LibString code, u8 letter) -> std::optional<Fields> {
                              const std::string c = libstr::read(code);
                              return Fields{c + static_cast<char>(letter), c};
                          })
                          .judged(Judge::verdict_of(module_echo<'M'>).cut_to(protocol::kFrameCut))
                          .writes([](const Answer& a, LibString, u8) { return verdict(a); });

// A code shorter than two characters gets one "0" in front (an empty code
// becomes "0").
std::string action_code(std::string code) {
    if (code.size() < 2) code.insert(0, 1, '0');
    return code;
}

const auto kFidAciona = row_of<FidAciona>(command("FidAciona", 800, "(?P").with_checksum().cut_to(kActionCut))
                            .fields_from([](LibString code, u8 first, u8 second) -> std::optional<Fields> {
                                const std::string c = action_code(libstr::read(code));
                                return Fields{c + fields::two_digits(first) + fields::two_digits(second), c};
                            })
                            .judged(Judge::verdict_of(module_echo<'P'>).cut_to(kActionCut))
                            .writes([](const Answer& a, LibString, u8, u8) { return verdict(a); });

// ---- FidSetClock, FidLeRegistro ----

const auto kFidSetClock =
    row_of<FidSetClock>(command("FidSetClock", 800, "(?H").closed_by(")"))
        .fields_from([](u8 first, u8 second, u8 third) -> std::optional<Fields> {
            return fields::two_digits(first) + fields::two_digits(second) + fields::two_digits(third);
        })
        .judged(Judge::exactly("(%H)"))
        .writes(cmd::done);

const RowOf<FidLeRegistro> kFidLeRegistro = records::reply_text_row<records::any_number<fields::record_number>>(
    command("LeFidRegistro", 1000, "(?LR").with_checksum());

}  // namespace

VN_EXPORT void FidIdent(FidIdentRecord* rec) { cmd::run(kFidIdent, rec); }
VN_EXPORT void FidStatus(unsigned char* status) { cmd::run(kFidStatus, status); }
VN_EXPORT void FidIncrementa() { cmd::run(kFidIncrementa); }
VN_EXPORT int FidModo(LibString code, u8 letter) { return cmd::run(kFidModo, code, letter); }
VN_EXPORT int FidAciona(LibString code, u8 first, u8 second) { return cmd::run(kFidAciona, code, first, second); }
VN_EXPORT int FidSetClock(u8 first, u8 second, u8 third) { return cmd::run(kFidSetClock, first, second, third); }
VN_EXPORT void FidLeRegistro(unsigned char* text, std::int32_t number) { cmd::run(kFidLeRegistro, text, number); }
