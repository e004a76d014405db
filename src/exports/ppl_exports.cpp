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
#include <string>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "exports/runner.h"
#include "protocol/codecs.h"
#include "veltranova.h"

using namespace vn;
using nozzle::u8;

namespace {

constexpr std::uint32_t kPplTimeoutMs = 2000;
constexpr std::size_t kReplyLength = 16;
constexpr std::size_t kReaderFrameCut = 10;
constexpr std::size_t kCountedCapacity = 255;  // the most a length byte can say

// ---- the readers ----

enum class Outcome : std::uint8_t { read, disconnected, failed };

struct Reader {
    std::string_view trace_name;
    std::size_t frame_cut;  // 0: not cut
    bool longer_accepted;   // at least 16 characters (the first 16 used); else exactly 16
};

constexpr Reader kLePPL{"LePPL", 0, false};
constexpr Reader kRefLePPL{"RefLePPL", kReaderFrameCut, true};
constexpr Reader kFoxLePPL{"FoxLePPL", 0, true};
constexpr Reader kCobLePPL{"CobLePPL", kReaderFrameCut, true};
constexpr Reader kVBLePPL{"VBLePPL", 0, false};
constexpr Reader kLeStructPPL{"LeStructPPL", 0, false};

struct Reading {
    Outcome outcome = Outcome::failed;
    std::string reply;  // as the library writes it out; cut to 16 characters when read

    std::string_view nozzle() const { return protocol::reply_field(reply, 4, 2); }
    std::string_view digits() const { return protocol::reply_field(reply, 10, 4); }
};

// One read for the nozzle text that nozzle_text() gives.
template <class NozzleText>
Reading read_ppl(const Reader& reader, NozzleText&& nozzle_text) noexcept {
    return with_link(Reading{}, [&](Library& lib) {
        const std::string n = nozzle_text();
        const cmd::Command command{reader.trace_name, kPplTimeoutMs, ""};
        const cmd::Answer a =
            cmd::ask(lib, command, cmd::Judge::anything(), nozzle::frame("(&T", n + "U", reader.frame_cut));
        Reading r;
        r.reply = a.text;
        const bool accepted = reader.longer_accepted ? a.text.size() >= kReplyLength : a.text.size() == kReplyLength;
        if (a.reply.received() && accepted) {
            r.outcome = Outcome::read;
            r.reply.resize(kReplyLength);
        } else if (a.reply.kind == ReplyKind::disconnected) {
            r.outcome = Outcome::disconnected;
        }
        return r;
    });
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

// ---- the writers ----

constexpr nozzle::Kind kGravaPPL{"AlteraPreco", kPplTimeoutMs, nozzle::Judgement::exact, 'U'};
constexpr cmd::Command kVBSetPPL{"VBSetPPL", kPplTimeoutMs, ""};

}  // namespace

VN_EXPORT double LePPL(LibString nozzle_code) {
    return as_double(read_ppl(kLePPL, [&] { return libstr::read(nozzle_code); }));
}

VN_EXPORT double LePPL2(int nozzle_number) {
    return as_double(read_ppl(kLePPL, [&] { return hex_code(nozzle_number); }));
}

VN_EXPORT void RefLePPL(LibString nozzle_code, unsigned char* result, u8 capacity) {
    if (!result) return;
    const Reading r = read_ppl(kRefLePPL, [&] { return libstr::read(nozzle_code); });
    write_counted(result, capacity, r.outcome == Outcome::read ? r.digits() : std::string_view{});
}

VN_EXPORT int FOX_LePPL(LibString nozzle_code) {
    const Reading r = read_ppl(kFoxLePPL, [&] { return nozzle::first(libstr::read(nozzle_code), 2); });
    return price_number(r).value_or(0);
}

// 1 read, 5 not read; the buffer gets the digits or "0000", cut to the
// capacity. The nozzle is the buffer's whole text as its length byte
// gives it: the capacity bounds only what is written back. Without a
// buffer nothing is sent.
VN_EXPORT u8 CobLePPL(unsigned char* buffer, u8 capacity) {
    if (!buffer) return 5;
    const Reading r = read_ppl(kCobLePPL, [&] { return read_counted(buffer, kCountedCapacity); });
    const bool read = r.outcome == Outcome::read;
    write_counted(buffer, capacity, read ? r.digits() : std::string_view("0000"));
    return read ? 1 : 5;
}

// The buffer gets the digits, "0" when the link closed after the send, or
// "-1", cut to the capacity; as in CobLePPL the nozzle is the buffer's
// whole text.
VN_EXPORT void VBLePPL(unsigned char* buffer, u8 capacity) {
    if (!buffer) return;
    const Reading r = read_ppl(kVBLePPL, [&] { return read_counted(buffer, kCountedCapacity); });
    std::string_view out = "-1";
    if (r.outcome == Outcome::read) out = r.digits();
    if (r.outcome == Outcome::disconnected) out = "0";
    write_counted(buffer, capacity, out);
}

// Read: the reply's nozzle code and digits. The link closed after the
// send: "00" and "9999". Anything else: "99" and the first four
// characters of the reply (a reply word, or the empty text on serial
// silence). The record is written in one piece.
VN_EXPORT void LeStructPPL(PriceRecord* record, LibString nozzle_code) {
    guarded(0, [&] {
        if (!record) return 0;
        const Reading r = read_ppl(kLeStructPPL, [&] { return libstr::read(nozzle_code); });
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
        return 0;
    });
}

// "(&U" + the whole nozzle text + "00" + the whole digits text, cut to 75
// characters; 1 when the reply repeats the whole nozzle text.
VN_EXPORT int FOX_GravaPPL(LibString nozzle_code, LibString digits) {
    return nozzle::as_int(nozzle::run(kGravaPPL, [&] {
        const std::string code = libstr::read(nozzle_code);
        return std::optional<nozzle::Order>(
            nozzle::Order{nozzle::frame("(&U", code + "00" + libstr::read(digits), nozzle::kCut), code});
    }));
}

// The variable: characters 1-2 the nozzle code, 3-6 the price digits. It
// receives the reply as it came (the acknowledgement, a refusal, a reply
// word, the empty text), or "0" when the link closed after the send.
VN_EXPORT void VBSetPPL(LibString* variable) {
    if (!variable) return;
    with_link([&](Library& lib) {
        const std::string t = libstr::read(*variable);
        const std::string frame = nozzle::frame("(&U", nozzle::first(t, 2) + "00" + nozzle::part(t, 2, 4));
        const cmd::Answer a = cmd::ask(lib, kVBSetPPL, cmd::Judge::anything(), frame);
        libstr::assign(variable, a.reply.kind == ReplyKind::disconnected ? std::string("0") : a.text);
    });
}
