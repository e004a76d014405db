// The totalizer reads on scripted links: the frame every export sends with
// its time-out and trace name, the ten forms of the result for each reply
// and failure, nozzle and kind taken from the arguments as each flavour
// says, records written whole at their offsets, the caller's storage with
// guard bytes after it, and random replies of every accepted length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "reads_fixture.h"

using namespace readtest;

namespace {

// Runs the ten totalizer exports on staged links and compares their records, counted texts and
// integers with what the reply should become. Since the exports disagree on which replies and
// arguments they accept, the main tables hold one row per situation and spell out the answer or
// the frame for the flavour concerned. A read follows one path: stage the link, call the export,
// then look at the storage, the result or the frames written. Storage is used again between reads
// in places, so it is refilled with guard bytes first where a leftover could pass for a result.
class TotalizerReads : public Reads {};

// ---- every export: its frame, time-out and trace name ----

TEST_F(TotalizerReads, EveryExportSendsItsFrameWithItsTimeOutAndTraceName) {
    Storage<1100> buf;
    TotalizerQueryRecord query;
    // The two hexadecimal digits before the closing parenthesis equal the low byte of the sum of
    // the characters after the opening one: &T01L adds up to 295, or 127 hexadecimal, hence 27,
    // and &T01$ to 255, hence FF. Some exports are traced under another's name:
    // GetEncerranteVolume and GetEncerranteValor as LeSTEncerrante, the two VB_ reads as
    // ConsultaEncerrante.
    const ExportCase cases[] = {
        {[&] { ConsultaEncerrante(buf.as<TotalizerRecord>(), 'L', text("01")); }, "(&T01L27)", 3000,
         "ConsultaEncerrante"},
        {[&] { GetEncerranteVolume(buf.data(), 1); }, "(&T01L27)", 2500, "LeSTEncerrante"},
        {[&] { GetEncerranteValor(buf.data(), 1); }, "(&T01$FF)", 2500, "LeSTEncerrante"},
        {[&] { LeSTEncerrante(buf.data(), text("$"), text("01")); }, "(&T01$FF)", 2500, "LeSTEncerrante"},
        {[&] { RefEncerrante(text("01"), '$', buf.data(), 255); }, "(&T01$FF)", 2000, "RefEncerrante"},
        {[&] {
             query = TotalizerQueryRecord{{2, '0', '1'}, {1, '$'}, {}};
             CobLeEnc(&query);
         },
         "(&T01$FF)", 3000, "CobLeEnc"},
        {[&] { LeStructEncerrante(buf.as<TotalizerTextRecord>(), text("L"), text("01")); }, "(&T01L27)", 3000,
         "LeStructEncerrante"},
        {[&] { VB_ReadTotalsCash(text("01")); }, "(&T01$FF)", 3000, "ConsultaEncerrante"},
        {[&] { VB_ReadTotalsVolume(text("01")); }, "(&T01L27)", 3000, "ConsultaEncerrante"},
        {[&] { GetEncerrante(buf.data(), text("01"), 'L'); }, "(&T01L27)", 2000, "GetEncerrante"},
    };
    expect_each_sends_its_frame(cases);
}

// Null storage from the caller, and nozzle texts that make no command:
// nothing goes on the link, nothing is written, the failure value returns.
TEST_F(TotalizerReads, NothingIsSentWithoutTheCallersStorageOrAWholeNozzleCode) {
    Storage<300> buf;
    // The cash read insists on exactly two nozzle characters, so both "1" and "012" give -1 with
    // nothing sent. The volume read has no row for three characters because it takes the first two
    // and sends, as the command test shows. The VB_ reads return -1 and not 0, since 0 could be a
    // real total.
    const struct {
        const char* what;
        std::function<int()> call;
        int failure;
    } cases[] = {
        {"ConsultaEncerrante", [&] { return ConsultaEncerrante(nullptr, 'L', text("01")), 0; }, 0},
        {"GetEncerranteVolume", [] { return GetEncerranteVolume(nullptr, 1), 0; }, 0},
        {"GetEncerranteValor", [] { return GetEncerranteValor(nullptr, 1), 0; }, 0},
        {"LeSTEncerrante", [&] { return LeSTEncerrante(nullptr, text("L"), text("01")), 0; }, 0},
        {"RefEncerrante", [&] { return RefEncerrante(text("01"), 'L', nullptr, 10), 0; }, 0},
        {"CobLeEnc", [] { return CobLeEnc(nullptr), 0; }, 0},
        {"LeStructEncerrante", [&] { return LeStructEncerrante(nullptr, text("L"), text("01")), 0; }, 0},
        {"GetEncerrante", [&] { return GetEncerrante(nullptr, text("01"), 'L'), 0; }, 0},
        {"VB_ReadTotalsCash, one character", [&] { return VB_ReadTotalsCash(text("1")); }, -1},
        {"VB_ReadTotalsCash, three characters", [&] { return VB_ReadTotalsCash(text("012")); }, -1},
        {"VB_ReadTotalsCash, empty", [] { return VB_ReadTotalsCash(nullptr); }, -1},
        {"VB_ReadTotalsVolume, one character", [&] { return VB_ReadTotalsVolume(text("1")); }, -1},
        {"VB_ReadTotalsVolume, empty", [] { return VB_ReadTotalsVolume(nullptr); }, -1},
    };
    for (const auto& c : cases) {
        stage(Via::serial, "(S" + std::string(48, 'L') + ")");
        buf.fill();
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_TRUE(com->written.empty()) << c.what;
        EXPECT_TRUE(buf.guards_intact() && buf.bytes[0] == kGuard && buf.bytes[299] == kGuard) << c.what;
    }
}

// ---- totalizers ----

// The ten exports, each asked for nozzle 01 and showing its result as text.
struct TotalsFlavour {
    const char* name;
    char kind;  // the kind it asks for
    std::function<std::string()> call;
};

TEST_F(TotalizerReads, TotalizerRepliesInEachOfTheTenForms) {
    Storage<256> buf;
    Storage<16> rec16;
    Storage<12> rec12;
    Storage<14> rec14;
    const auto text_result = [&] {
        EXPECT_TRUE(buf.guards_intact());
        return counted(buf.data());
    };
    const TotalsFlavour flavours[] = {
        {"ConsultaEncerrante", 'L',
         [&] {
             ConsultaEncerrante(rec16.as<TotalizerRecord>(), 'L', text("01"));
             EXPECT_TRUE(rec16.guards_intact());
             const TotalizerRecord& r = *rec16.as<TotalizerRecord>();
             return counted(r.Nozzle) + " " + value_text(r.Value);
         }},
        {"GetEncerranteVolume", 'L', [&] { return GetEncerranteVolume(buf.data(), 1), text_result(); }},
        {"GetEncerranteValor", '$', [&] { return GetEncerranteValor(buf.data(), 1), text_result(); }},
        {"LeSTEncerrante", 'L', [&] { return LeSTEncerrante(buf.data(), text("L"), text("01")), text_result(); }},
        {"RefEncerrante", 'L', [&] { return RefEncerrante(text("01"), 'L', buf.data(), 255), text_result(); }},
        {"CobLeEnc", 'L',
         [&] {
             TotalizerQueryRecord& q = *rec14.as<TotalizerQueryRecord>();
             // CobLeEnc takes its arguments from the record it also answers in, so nozzle and kind
             // are set again on each call, after the loop has overwritten the record with guard
             // bytes.
             q.Nozzle[0] = 2, q.Nozzle[1] = '0', q.Nozzle[2] = '1', q.Kind[0] = 1, q.Kind[1] = 'L';
             CobLeEnc(&q);
             EXPECT_TRUE(rec14.guards_intact());
             return counted(q.Digits);
         }},
        {"LeStructEncerrante", 'L',
         [&] {
             LeStructEncerrante(rec12.as<TotalizerTextRecord>(), text("L"), text("01"));
             EXPECT_TRUE(rec12.guards_intact());
             const TotalizerTextRecord& r = *rec12.as<TotalizerTextRecord>();
             return counted(r.Nozzle) + " " + counted(r.Digits);
         }},
        {"VB_ReadTotalsCash", '$', [&] { return std::to_string(VB_ReadTotalsCash(text("01"))); }},
        {"VB_ReadTotalsVolume", 'L', [&] { return std::to_string(VB_ReadTotalsVolume(text("01"))); }},
        {"GetEncerrante", 'L', [&] { return GetEncerrante(buf.data(), text("01"), 'L'), text_result(); }},
    };
    using Reply = std::function<std::string(char kind)>;
    const Reply none = [](char) { return std::string(); };
    // The short form has 16 characters: the nozzle at positions 3 and 4, then eight digits, the
    // last two of them decimals, so 00123456 is 1234.56. The long form has 18 characters and ten
    // digits. Seventeen characters fit neither form, and only GetEncerrante, which hands over the
    // raw reply, still shows them.
    const struct {
        const char* what;
        Via via;
        Reply reply;
        // Result i belongs to flavour i, so the two lists must change together. Only the two VB_
        // reads compare nozzle and kind with what they asked for; the others accept a reply for
        // nozzle 02, and the plain text forms then show its total with no sign of the mismatch.
        // The long form does not fit the eight-digit fields and counts as a failure there. A lost
        // connection differs from other failures in two flavours: -2.00 in ConsultaEncerrante and
        // nozzle 00, not 99, in LeStructEncerrante.
        std::array<const char*, 10> results;  // in the order of the flavours
    } cases[] = {
        {"short form",
         Via::serial,
         [](char k) { return std::string("(T") + k + "0100123456xx)"; },
         {"01 1234.56", "001234,56", "001234,56", "001234,56", "(01)001234,56", "00123456", "01 00123456", "123456",
          "123456", "(TL0100123456xx)"}},
        {"long form",
         Via::tcp,
         [](char k) { return std::string("(T") + k + "010000123456xx)"; },
         {"01 1234.56", "00001234,56", "00001234,56", "00001234,56", "", "", "99 99999999", "-1", "-1",
          "(TL010000123456xx)"}},
        {"digits that are not a number",
         Via::serial,
         [](char k) { return std::string("(T") + k + "0100AB3456xx)"; },
         {"00 -1.00", "00AB34,56", "00AB34,56", "00AB34,56", "(01)00AB34,56", "00AB3456", "01 00AB3456", "-1", "-1",
          "(TL0100AB3456xx)"}},
        {"another nozzle's reply",
         Via::serial,
         [](char k) { return std::string("(T") + k + "0200123456xx)"; },
         {"02 1234.56", "001234,56", "001234,56", "001234,56", "(02)001234,56", "00123456", "02 00123456", "-1", "-1",
          "(TL0200123456xx)"}},
        {"another kind's reply",
         Via::serial,
         [](char) { return std::string("(TU0100123456xx)"); },
         {"01 1234.56", "001234,56", "001234,56", "001234,56", "(01)001234,56", "00123456", "01 00123456", "-1", "-1",
          "(TU0100123456xx)"}},
        {"17 characters",
         Via::serial,
         [](char k) { return std::string("(T") + k + "01001234567xx)"; },
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", "(TL01001234567xx)"}},
        {"serial silence",
         Via::serial_silent,
         none,
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", ""}},
        {"SEM RESPOSTA",
         Via::tcp_silent,
         none,
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", "SEM RESPOSTA"}},
        {"no link: FALHA ENVIO",
         Via::no_link,
         none,
         {"00 -1.00", "FALHA", "FALHA", "FALHA", "", "", "99 99999999", "-1", "-1", "FALHA ENVIO"}},
        {"DESCONECTADO",
         Via::disconnected,
         none,
         {"00 -2.00", "FALHA", "FALHA", "FALHA", "", "", "00 99999999", "-1", "-1", "DESCONECTADO"}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < 10; ++i) {
            const TotalsFlavour& f = flavours[i];
            // All storage is refilled before each call, otherwise the result of the flavour before
            // could pass for this one's.
            buf.fill();
            rec16.fill();
            rec12.fill();
            rec14.fill();
            stage(c.via, c.reply(f.kind));
            EXPECT_EQ(f.call(), c.results[i]) << c.what << ": " << f.name;
        }
    }
}

TEST_F(TotalizerReads, TotalizerCommandsTakeNozzleAndKindFromTheArgumentsAsEachFlavourSays) {
    Storage<256> buf;
    TotalizerRecord rec;
    TotalizerTextRecord text_rec;
    TotalizerQueryRecord query;
    // Only the first character of kind reaches the record. An empty kind gives length 0 and a zero
    // byte. The record stays in query, so the test can look afterwards at what CobLeEnc changed.
    const auto cob = [&](std::string kind) {
        query =
            TotalizerQueryRecord{{2, '0', '1'}, {static_cast<u8>(kind.size()), kind.empty() ? u8{0} : u8(kind[0])}, {}};
        CobLeEnc(&query);
    };
    // The same argument means different things to different flavours. The kind 'l' goes out
    // unchanged from ConsultaEncerrante but as L from RefEncerrante and CobLeEnc, and an empty
    // kind text is left out altogether by LeSTEncerrante while LeStructEncerrante puts L in its
    // place. A nozzle given as a number becomes two hexadecimal digits, so 10 is sent as 0A and
    // 255 as FF.
    const struct {
        const char* what;
        std::function<void()> call;
        std::string head;  // the frame is the head and its checksum
    } cases[] = {
        {"ConsultaEncerrante: any other kind asks for the volume", [&] { ConsultaEncerrante(&rec, 'x', text("01")); },
         "(&T01L"},
        {"ConsultaEncerrante: l passes unchanged", [&] { ConsultaEncerrante(&rec, 'l', text("01")); }, "(&T01l"},
        {"ConsultaEncerrante: $", [&] { ConsultaEncerrante(&rec, '$', text("01")); }, "(&T01$"},
        {"ConsultaEncerrante: a NUL kind", [&] { ConsultaEncerrante(&rec, 0, text("01")); }, "(&T01L"},
        {"ConsultaEncerrante: the first two characters", [&] { ConsultaEncerrante(&rec, 'L', text("0123")); },
         "(&T01L"},
        {"ConsultaEncerrante: a shorter nozzle text as it is", [&] { ConsultaEncerrante(&rec, 'L', text("7")); },
         "(&T7L"},
        {"GetEncerranteVolume: the number in hexadecimal", [&] { GetEncerranteVolume(buf.data(), 10); }, "(&T0AL"},
        {"GetEncerranteVolume: 255", [&] { GetEncerranteVolume(buf.data(), 255); }, "(&TFFL"},
        {"GetEncerranteValor: 0", [&] { GetEncerranteValor(buf.data(), 0); }, "(&T00$"},
        {"LeSTEncerrante: the whole kind text", [&] { LeSTEncerrante(buf.data(), text("L$"), text("0123")); },
         "(&T01L$"},
        {"LeSTEncerrante: an empty kind text", [&] { LeSTEncerrante(buf.data(), nullptr, text("01")); }, "(&T01"},
        {"RefEncerrante: l asks for the volume", [&] { RefEncerrante(text("012"), 'l', buf.data(), 9); }, "(&T01L"},
        {"LeStructEncerrante: the whole nozzle text, the kind's first character",
         [&] { LeStructEncerrante(&text_rec, text("$x"), text("012")); }, "(&T012$"},
        {"LeStructEncerrante: an empty kind asks for the volume",
         [&] { LeStructEncerrante(&text_rec, nullptr, text("01")); }, "(&T01L"},
        {"GetEncerrante: nozzle text and kind unchanged", [&] { GetEncerrante(buf.data(), text("1"), 'U'); }, "(&T1U"},
        {"VB_ReadTotalsVolume: the first two characters", [&] { VB_ReadTotalsVolume(text("012")); }, "(&T01L"},
        {"VB_ReadTotalsCash", [&] { VB_ReadTotalsCash(text("0A")); }, "(&T0A$"},
        {"CobLeEnc: $", [&] { cob("$"); }, "(&T01$"},
        {"CobLeEnc: an empty kind field", [&] { cob(""); }, "(&T01L"},
        {"CobLeEnc: another letter", [&] { cob("l"); }, "(&T01L"},
    };
    for (const auto& c : cases) {
        stage(Via::serial_silent);
        c.call();
        // The list must hold this one frame and nothing else, so a second sending after the
        // silence would fail the test as well.
        EXPECT_EQ(written(), std::vector<std::string>{protocol::append_checksum(c.head)}) << c.what;
    }
    // The record shows the kind that was asked for.
    cob("");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.Kind), 2), std::string("\1L", 2));
    cob("$");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.Kind), 2), std::string("\1$", 2));
    query = TotalizerQueryRecord{{2, '0', '1'}, {2, '$'}, {}};  // a length byte past the field's room
    CobLeEnc(&query);
    // With a length of 2 the stored '$' is not used: the kind is treated as missing, becomes L,
    // and the length is set back to 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.Kind), 2), std::string("\1L", 2));
}

TEST_F(TotalizerReads, TotalizerRecordsAreWrittenWholeAtTheirOffsets) {
    Storage<16> rec;
    stage(Via::serial, "(TL0100123425xx)");
    ConsultaEncerrante(rec.as<TotalizerRecord>(), 'L', text("01"));
    // A quarter is exact in binary floating point, so the eight bytes can be compared directly; a
    // total such as 1234.56 would depend on how it was rounded.
    const double total = 1234.25;
    // Bytes 3 to 7 lie between the nozzle text and the double at offset 8. The storage starts out
    // filled with guard bytes, so the zeros expected there must have been written by the export.
    u8 expected[16] = {2, '0', '1', 0, 0, 0, 0, 0};
    std::memcpy(expected + 8, &total, 8);
    EXPECT_EQ(std::memcmp(rec.data(), expected, 16), 0);
    EXPECT_TRUE(rec.guards_intact());

    rec.fill();
    stage(Via::disconnected);
    ConsultaEncerrante(rec.as<TotalizerRecord>(), 'L', text("01"));
    const double disconnected = -2.0;
    u8 failed[16] = {2, '0', '0', 0, 0, 0, 0, 0};
    std::memcpy(failed + 8, &disconnected, 8);
    EXPECT_EQ(std::memcmp(rec.data(), failed, 16), 0);

    Storage<12> text_rec;
    stage(Via::tcp, "(T$0798765432zz)");
    LeStructEncerrante(text_rec.as<TotalizerTextRecord>(), text("$"), text("07"));
    // The octal escapes need all three digits because digits follow them: \002 is the length of 07
    // and \010 the length 8 of 98765432. A shorter escape would swallow the next digit. The
    // explicit size of 12 covers the whole record.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text_rec.data()), 12), std::string("\00207\01098765432", 12));
    EXPECT_TRUE(text_rec.guards_intact());

    // CobLeEnc writes only its digits field (and the kind it fixed).
    Storage<14> query;
    TotalizerQueryRecord& q = *query.as<TotalizerQueryRecord>();
    q.Nozzle[0] = 2, q.Nozzle[1] = '0', q.Nozzle[2] = '7', q.Kind[0] = 1, q.Kind[1] = '$';
    stage(Via::tcp, "(T$0798765432zz)");
    CobLeEnc(&q);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(query.data()), 14), std::string("\00207\1$\01098765432", 14));
    EXPECT_TRUE(query.guards_intact());
}

TEST_F(TotalizerReads, RefEncerranteCutsToTheCallersCapacity) {
    // The capacity counts characters and not the length byte. The full text has 13, so 13 and 14
    // both give all of it, 5 gives (01)0, and 0 still writes a length byte of 0.
    for (u8 capacity : {u8{0}, u8{1}, u8{5}, u8{13}, u8{14}}) {
        Storage<256> buf;
        stage(Via::serial, "(T$0100123456xx)");
        RefEncerrante(text("01"), '$', buf.data(), capacity);
        const std::string full = "(01)001234,56";
        EXPECT_EQ(counted(buf.data()), full.substr(0, capacity)) << int{capacity};
        // The byte right after the text must be untouched, which shows that the rest of the
        // caller's room is not padded.
        EXPECT_EQ(buf.data()[1 + std::min<std::size_t>(capacity, full.size())], kGuard) << int{capacity};
    }
}

// ---- random replies ----

// Every export of the family against replies of random characters
// at each length it accepts (and at random lengths): whatever comes, the
// caller's storage is written within its bounds and the result is one the
// flavour can give.
TEST_F(TotalizerReads, RandomRepliesStayInsideTheCallersStorageAndGiveTheFlavoursValues) {
    RandomReplies random;
    std::mt19937& rng = random.rng;

    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        {
            const std::string r = random.reply_of(random.length_of({16, 18}), "(TL01");
            const bool accepted = r.size() == 16 || r.size() == 18;
            const bool short_form = r.size() == 16;
            Storage<16> rec;
            stage(Via::tcp, r);
            ConsultaEncerrante(rec.as<TotalizerRecord>(), 'L', text("01"));
            const TotalizerRecord& t = *rec.as<TotalizerRecord>();
            // A reply of the right length may still hold characters that are no number, so the
            // failure record is allowed for any reply. The test of accepted comes first because
            // substr would throw on a reply shorter than three characters.
            EXPECT_TRUE((counted(t.Nozzle) == "00" && t.Value == -1.0) ||
                        (accepted && counted(t.Nozzle) == r.substr(3, 2)))
                << r;
            EXPECT_TRUE(rec.guards_intact());
            Storage<256> buf;
            stage(Via::tcp, r);
            GetEncerranteVolume(buf.data(), 1);
            // The digits are copied without being checked. For 16 characters the whole part is the
            // six from position 5 and the decimals are the two from position 11; for 18 they are
            // eight from 5 and two from 13.
            EXPECT_EQ(counted(buf.data()),
                      accepted ? r.substr(5, r.size() - 10) + "," + r.substr(r.size() - 5, 2) : "FALHA");
            EXPECT_TRUE(buf.guards_intact());
            const u8 capacity = static_cast<u8>(rng() % 20);
            Storage<256> ref;
            stage(Via::tcp, r);
            RefEncerrante(text("01"), 'L', ref.data(), capacity);
            // Capacities from 0 to 19 fall on both sides of the 13 characters of a full text. An
            // 18-character reply gives the empty text here, although GetEncerranteVolume accepts
            // it.
            EXPECT_EQ(ref.data()[0], short_form ? std::min<u8>(capacity, 13) : 0);
            EXPECT_EQ(ref.data()[1 + ref.data()[0]], kGuard);
            Storage<14> query;
            TotalizerQueryRecord& q = *query.as<TotalizerQueryRecord>();
            q.Nozzle[0] = 2, q.Nozzle[1] = '0', q.Nozzle[2] = '1', q.Kind[0] = 1, q.Kind[1] = 'L';
            stage(Via::tcp, r);
            CobLeEnc(&q);
            EXPECT_EQ(q.Digits[0], short_form ? 8 : 0);
            EXPECT_TRUE(query.guards_intact());
            Storage<12> text_rec;
            stage(Via::tcp, r);
            LeStructEncerrante(text_rec.as<TotalizerTextRecord>(), text("L"), text("01"));
            const TotalizerTextRecord& tr = *text_rec.as<TotalizerTextRecord>();
            EXPECT_EQ(counted(tr.Nozzle), short_form ? r.substr(3, 2) : "99");
            EXPECT_TRUE(text_rec.guards_intact());
            stage(Via::tcp, r);
            const int hundredths = VB_ReadTotalsVolume(text("01"));
            // The rule runs one way only: a result other than -1 needs the short form and the
            // asked kind and nozzle, but a reply that has them may still give -1 when its digits
            // are not a number.
            EXPECT_TRUE(hundredths == -1 || (short_form && r.compare(0, 5, "(TL01") == 0)) << r;
            Storage<256> raw;
            stage(Via::tcp, r);
            GetEncerrante(raw.data(), text("01"), 'L');
            // An empty TCP reply counts as silence, so the reply word is expected in its place.
            EXPECT_EQ(counted(raw.data()), (r.empty() ? std::string("SEM RESPOSTA") : r).substr(0, 255));
            EXPECT_TRUE(raw.guards_intact());
        }
    }
}

}  // namespace
