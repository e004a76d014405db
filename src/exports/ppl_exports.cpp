// The price per litre: read back with the totalizer command of kind "U",
// "(&T" + nozzle code + "U" with its checksum, and written with the price
// frame "(&U". The read's reply has 16 characters: "(TU", the nozzle code
// (characters 4-5), four characters not used (6-9), the four price digits
// (10-13), the checksum and ")".
//
// The seven readers run one read and differ in how the nozzle reaches the
// library, whether the frame is cut to 10 characters, which replies they
// accept (exactly 16 characters, or at least 16 of which the first 16 are
// used) and the form of the result and of its failure values, which tell
// the link closing after the send ("DESCONECTADO") from every other
// failure.
//
// Price digits that do not read as four decimal digits (a controller that
// sends blanks, a sign or letters there) are not a price: the readers that
// hand over a number (LePPL, LePPL2, FOX_LePPL) return their failure value
// for them, as for a reply they do not accept. The readers that hand over
// the text pass the characters through.
#include <cstdio>

#include "exports/family.h"
#include "exports/nozzle_commands.h"
#include "protocol/codecs.h"

namespace {

constexpr std::uint32_t kPplTimeoutMs = 2000;
constexpr std::size_t kReplyLength = 16;
constexpr std::size_t kReaderFrameCut = 10;

// ---- the read ----

// "(&T" + the nozzle text + "U" with the checksum; RefLePPL and CobLePPL
// cut the frame to 10 characters.
constexpr cmd::Command read_command(std::string_view trace_name) {
    return cmd::command(trace_name, kPplTimeoutMs, "(&T").with_checksum();
}

std::optional<Fields> nozzle_text(const std::string& nozzle) { return nozzle + "U"; }

enum class Outcome : std::uint8_t { read, disconnected, failed };

// What a reader makes of an answer: exactly 16 characters, or (LongerToo)
// at least 16 of which the first 16 are used.
struct Reading {
    Outcome outcome = Outcome::failed;
    std::string reply;  // as the library writes it out; cut to 16 characters when read

    std::string_view nozzle() const { return protocol::reply_field(reply, 4, 2); }
    std::string_view digits() const { return protocol::reply_field(reply, 10, 4); }
};

template <bool LongerToo>
Reading reading(const Answer& a) {
    Reading r;
    r.reply = a.text;
    const bool accepted = LongerToo ? a.text.size() >= kReplyLength : a.text.size() == kReplyLength;
    if (a.reply.received() && accepted) {
        r.outcome = Outcome::read;
        r.reply.resize(kReplyLength);
    } else if (a.reply.kind == ReplyKind::disconnected) {
        r.outcome = Outcome::disconnected;
    }
    return r;
}

// The price digits as a number; nullopt unless they are four decimal digits.
std::optional<int> price_number(const Reading& r) {
    if (r.outcome != Outcome::read) return std::nullopt;
    int n = 0;
    for (char c : r.digits()) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

double as_double(const Reading& r) {
    if (r.outcome == Outcome::disconnected) return -2.0;
    const std::optional<int> n = price_number(r);
    return n ? static_cast<double>(*n) : -1.0;
}

// The nozzle number in uppercase hexadecimal, at least two digits.
std::string hex_code(int number) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(number));
    return buf;
}

// ---- the readers ----

const auto kLePPL = row_of<LePPL>(read_command("LePPL"))
                        .fields_from([](LibString n) { return nozzle_text(libstr::read(n)); })
                        .judged(Judge::anything())
                        .writes([](const Answer& a, LibString) { return as_double(reading<false>(a)); })
                        .fails(-1.0);

const auto kLePPL2 = row_of<LePPL2>(read_command("LePPL"))
                         .fields_from([](int n) { return nozzle_text(hex_code(n)); })
                         .judged(Judge::anything())
                         .writes([](const Answer& a, int) { return as_double(reading<false>(a)); })
                         .fails(-1.0);

const auto kRefLePPL =
    row_of<RefLePPL>(read_command("RefLePPL").cut_to(kReaderFrameCut))
        .needs({1})
        .fields_from([](LibString n, unsigned char*, u8) { return nozzle_text(libstr::read(n)); })
        .judged(Judge::anything())
        .writes([](const Answer& a, LibString, unsigned char* result, u8 capacity) {
            const Reading r = reading<true>(a);
            write_counted(result, capacity, r.outcome == Outcome::read ? r.digits() : std::string_view{});
            return 0;
        })
        .fails_writing([](LibString, unsigned char* result, u8 capacity) { write_counted(result, capacity, ""); });

const auto kFoxLePPL =
    row_of<FOX_LePPL>(read_command("FoxLePPL"))
        .fields_from([](LibString n) { return nozzle_text(nozzle::first(libstr::read(n), 2)); })
        .judged(Judge::anything())
        .writes([](const Answer& a, LibString) { return price_number(reading<true>(a)).value_or(0); });

// 1 read, 5 not read; the buffer gets the digits or "0000", cut to the
// capacity. The nozzle is the buffer's whole text as its length byte
// gives it: the capacity bounds only what is written back. Without a
// buffer nothing is sent.
const auto kCobLePPL =
    row_of<CobLePPL>(read_command("CobLePPL").cut_to(kReaderFrameCut))
        .needs({0})
        .fields_from([](unsigned char* buffer, u8) { return nozzle_text(read_counted(buffer, cmd::kCountedMax)); })
        .judged(Judge::anything())
        .writes([](const Answer& a, unsigned char* buffer, u8 capacity) -> u8 {
            const Reading r = reading<true>(a);
            const bool read = r.outcome == Outcome::read;
            write_counted(buffer, capacity, read ? r.digits() : std::string_view("0000"));
            return read ? 1 : 5;
        })
        .fails(5)
        .fails_writing([](unsigned char* buffer, u8 capacity) { write_counted(buffer, capacity, "0000"); });

// The buffer gets the digits, "0" when the link closed after the send, or
// "-1", cut to the capacity; as in CobLePPL the nozzle is the buffer's
// whole text.
void write_vb(const Reading& r, unsigned char* buffer, u8 capacity) {
    std::string_view out = "-1";
    if (r.outcome == Outcome::read) out = r.digits();
    if (r.outcome == Outcome::disconnected) out = "0";
    write_counted(buffer, capacity, out);
}

const auto kVBLePPL =
    row_of<VBLePPL>(read_command("VBLePPL"))
        .needs({0})
        .fields_from([](unsigned char* buffer, u8) { return nozzle_text(read_counted(buffer, cmd::kCountedMax)); })
        .judged(Judge::anything())
        .writes([](const Answer& a, unsigned char* buffer, u8 capacity) {
            write_vb(reading<false>(a), buffer, capacity);
            return 0;
        })
        .fails_writing([](unsigned char* buffer, u8 capacity) { write_vb(Reading{}, buffer, capacity); });

// Read: the reply's nozzle code and digits. The link closed after the
// send: "00" and "9999". Anything else: "99" and the first four
// characters of the reply (a reply word, or the empty text on serial
// silence). The record is written in one piece.
void store(PriceRecord* record, const Reading& r) {
    PriceRecord out = *record;
    switch (r.outcome) {
    case Outcome::read:
        write_counted(out.Nozzle, r.nozzle());
        write_counted(out.Price, r.digits());
        break;
    case Outcome::disconnected:
        write_counted(out.Nozzle, "00");
        write_counted(out.Price, "9999");
        break;
    case Outcome::failed:
        write_counted(out.Nozzle, "99");
        write_counted(out.Price, nozzle::first(r.reply, 4));
        break;
    }
    *record = out;
}

const auto kLeStructPPL = row_of<LeStructPPL>(read_command("LeStructPPL"))
                              .needs({0})
                              .fields_from([](PriceRecord*, LibString n) { return nozzle_text(libstr::read(n)); })
                              .judged(Judge::anything())
                              .writes([](const Answer& a, PriceRecord* record, LibString) {
                                  store(record, reading<false>(a));
                                  return 0;
                              })
                              .fails_writing([](PriceRecord* record, LibString) { store(record, Reading{}); });

// ---- the writers ----

// "(&U" + the whole nozzle text + "00" + the whole digits text, cut to 75
// characters; 1 when the reply repeats the whole nozzle text.
const auto kFoxGravaPPL =
    row_of<FOX_GravaPPL>(nozzle::price_command("AlteraPreco").cut_to(protocol::kFrameCut))
        .fields_from([](LibString nozzle_code, LibString digits) -> std::optional<Fields> {
            const std::string code = libstr::read(nozzle_code);
            return Fields{protocol::price_fields(code, libstr::read(digits)), code};
        })
        .judged(Judge::verdict_of(cmd::exact_echo<'U'>))
        .writes([](const Answer& a, LibString, LibString) { return a.verdict == nozzle::kAcknowledged ? 1 : 0; });

// The variable: characters 1-2 the nozzle code, 3-6 the price digits. It
// receives the reply as it came (the acknowledgement, a refusal, a reply
// word, the empty text), or "0" when the link closed after the send.
const auto kVBSetPPL =
    row_of<VBSetPPL>(nozzle::price_command("VBSetPPL"))
        .needs({0})
        .fields_from([](LibString* variable) -> std::optional<Fields> {
            const std::string t = libstr::read(*variable);
            return protocol::price_fields(nozzle::first(t, 2), nozzle::part(t, 2, 4));
        })
        .judged(Judge::anything())
        .writes([](const Answer& a, LibString* variable) {
            libstr::assign(variable, a.reply.kind == ReplyKind::disconnected ? std::string("0") : a.text);
            return 0;
        });

}  // namespace

VN_EXPORT double LePPL(LibString nozzle_code) { return cmd::run(kLePPL, nozzle_code); }
VN_EXPORT double LePPL2(int nozzle_number) { return cmd::run(kLePPL2, nozzle_number); }
VN_EXPORT void RefLePPL(LibString nozzle_code, unsigned char* result, u8 capacity) {
    cmd::run(kRefLePPL, nozzle_code, result, capacity);
}
VN_EXPORT int FOX_LePPL(LibString nozzle_code) { return cmd::run(kFoxLePPL, nozzle_code); }
VN_EXPORT u8 CobLePPL(unsigned char* buffer, u8 capacity) { return cmd::run(kCobLePPL, buffer, capacity); }
VN_EXPORT void VBLePPL(unsigned char* buffer, u8 capacity) { cmd::run(kVBLePPL, buffer, capacity); }
VN_EXPORT void LeStructPPL(PriceRecord* record, LibString nozzle_code) { cmd::run(kLeStructPPL, record, nozzle_code); }
VN_EXPORT int FOX_GravaPPL(LibString nozzle_code, LibString digits) {
    return cmd::run(kFoxGravaPPL, nozzle_code, digits);
}
VN_EXPORT void VBSetPPL(LibString* variable) { cmd::run(kVBSetPPL, variable); }
