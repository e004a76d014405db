// The stored-record and event reads on scripted links: the frame each
// sends for a record or event number, its time-out and trace name, which
// replies each accepts and what it writes for every other ending. The
// fault that matters most here is LeRegistro overwriting a record that the
// caller filled beforehand when no record came.
#include <cstring>
#include <functional>

#include "boundary/counted_string.h"
#include "command_fixture.h"
#include "protocol/sale.h"
#include "sale_replies.h"

using namespace vn;
using namespace vn::testing;

namespace {

// A caller's storage of T followed by guard bytes, all 0xEE at first.
template <class T>
struct Guarded {
    // The fill runs after the members are constructed, so it also overwrites whatever T's own
    // constructor set, and it covers padding as well. That suits only plain types which may be
    // written byte by byte.
    Guarded() { std::memset(this, 0xEE, sizeof *this); }
    T value;
    unsigned char guard[32];
    // Notices a write past the end of value, as far as the 32 bytes reach. A stray byte that
    // happens to be 0xEE goes unnoticed.
    bool guard_intact() const {
        for (unsigned char g : guard)
            if (g != 0xEE) return false;
        return true;
    }
    // Compares the raw bytes of value, padding included, so a call that wrote a field and left the
    // rest alone still counts as having touched it.
    bool untouched() const {
        const auto* b = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i)
            if (b[i] != 0xEE) return false;
        return guard_intact();
    }
};
// Wraps the array in a type so that Guarded can hold it: one length byte and up to 255 characters
// of text.
struct Counted256 {
    unsigned char bytes[256];
};

std::string counted_of(const Guarded<Counted256>& b) { return CommandTest::counted_text(b.value.bytes); }

// Must stay above the strings built from it, because objects at namespace scope in one file are
// initialised in the order they are written.
const Sale kSale;
const std::string kLong = long_reply(kSale);          // 52 characters
const std::string kStoredFid = fid_reply(kSale, "");  // 74: the identified layout without its letter
// 1 + 50 + 1 gives 52 characters, the same length as kLong. Length alone therefore cannot tell an
// empty position from a stored sale; the zeros at the nozzle's place have to.
std::string empty_position() { return "(" + std::string(50, '0') + ")"; }

using RecordReads = CommandTest;

// ---- frames, time-outs, trace names ----

TEST_F(RecordReads, FramesTimeOutsAndTraceNames) {
    SaleRecord sale;
    FidSaleRecord fid;
    unsigned char buf[256];
    // The last two digits are the low byte, in hex, of the sum of the characters after the
    // bracket: 26 + 4C + 52 + 30 + 30 + 30 + 31 = 185, so 85. The event frame below comes to 17F
    // in the same way, so 7F.
    const std::string record1 = "(&LR000185)";
    const struct {
        // The name in the trace is not always that of the function called: LeRegistroFid logs as
        // LeRegistro and LeStRegistroFid as LeStRegistro. Whoever reads a trace tells the first
        // pair apart by the time-out, 2000 against 1000.
        std::string name;
        std::string frame;
        std::uint32_t timeout;
        std::function<void()> call;
    } cases[] = {
        {"LeRegistro", record1, 2000, [&] { LeRegistro(&sale, 1); }},
        {"LeRegistro", record1, 1000, [&] { LeRegistroFid(&fid, 1); }},
        {"LeStRegistro", record1, 1000, [&] { LeStRegistro(buf, 1); }},
        {"LeStRegistro", record1, 1000, [&] { LeStRegistroFid(buf, 1); }},
        {"GetRegistro", record1, 500, [&] { GetRegistro(buf, 1); }},
        {"LeEvento", "(&LL00017F)", 1000, [&] { LeEvento(buf, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.frame);
        // Serial silence leaves the received text in the trace empty, whereas the two endings
        // below put a reply word there.
        arrange(Ending::silence);
        c.call();
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
        EXPECT_EQ(waited_after_send(), c.timeout);
        EXPECT_EQ(trace(), traced(c.frame, "", c.name));

        arrange(Ending::tcp_silence);
        c.call();
        EXPECT_EQ(waited_after_send(), c.timeout);
        EXPECT_EQ(trace(), traced(c.frame, "SEM RESPOSTA", c.name));

        // The wait is not checked here, since the send itself fails. The trace still shows the
        // frame that was meant to go out.
        arrange(Ending::no_link);
        c.call();
        EXPECT_EQ(trace(), traced(c.frame, "FALHA ENVIO", c.name));
    }
}

TEST_F(RecordReads, RecordAndEventNumbersAsTheyGoOut) {
    const struct {
        // Numbers are padded with zeros on the left to four characters, with the zeros in front of
        // a minus sign: -5 becomes 00-5. The record reads then keep the first four characters, so
        // 12345 asks for record 1234, while LeEvento sends the number in full.
        std::int32_t number;
        std::string record;  // after "(&LR", LeRegistro and its three siblings
        std::string event;   // after "(&LL"
    } cases[] = {
        {1, "0001", "0001"},      {0, "0000", "0000"},  {7, "0007", "0007"},      {1234, "1234", "1234"},
        {12345, "1234", "12345"}, {-5, "00-5", "00-5"}, {-1234, "-123", "-1234"}, {2147483647, "2147", "2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The checksum is taken over the number as already cut, so the frame for 12345 is the same
        // as the one for 1234.
        const std::string record = framed("(&LR" + c.record);
        SaleRecord sale;
        FidSaleRecord fid;
        unsigned char buf[256];
        const std::function<void()> calls[] = {
            [&] { LeRegistro(&sale, c.number); }, [&] { LeRegistroFid(&fid, c.number); },
            [&] { LeStRegistro(buf, c.number); }, [&] { LeStRegistroFid(buf, c.number); }};
        for (const auto& call : calls) {
            // Any reply would do here. It only ends the wait, and what the call writes for it is
            // left to the tests below.
            arrange(Ending::reply, "(0)");
            call();
            EXPECT_EQ(sent(), std::vector<std::string>{record});
        }
        arrange(Ending::reply, "(0)");
        LeEvento(buf, c.number);
        EXPECT_EQ(sent(), std::vector<std::string>{framed("(&LL" + c.event)});
    }
}

// GetRegistro refuses what four digits cannot hold; the refusal is the
// empty text, written over whatever the buffer held.
TEST_F(RecordReads, GetRegistroSendsOnlyRecordNumbersOfFourDigits) {
    // The lowest value is written as a subtraction because 2147483648 does not fit an int, so
    // negating it would not give an int constant.
    const struct {
        std::int32_t number;
        const char* number_text;  // nullptr: nothing sent
    } cases[] = {{0, "0000"},
                 {1, "0001"},
                 {9999, "9999"},
                 {10000, nullptr},
                 {12345, nullptr},
                 {-1, nullptr},
                 {-2147483647 - 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The reply is scripted for the refused numbers too, so an empty buffer shows that the
        // call gave up before the link and not that nothing came back.
        arrange(Ending::reply, "(ok)");
        Guarded<Counted256> buf;
        GetRegistro(buf.value.bytes, c.number);
        if (c.number_text) {
            EXPECT_EQ(sent(), std::vector<std::string>{framed(std::string("(&LR") + c.number_text)});
            EXPECT_EQ(counted_of(buf), "(ok)");
        } else {
            EXPECT_TRUE(sent().empty());
            // A length byte of zero is the empty counted text. The bytes after it are not checked,
            // and the empty trace shows that the refusal comes before anything is logged.
            EXPECT_EQ(buf.value.bytes[0], 0);
            EXPECT_EQ(trace(), "");
        }
        EXPECT_TRUE(buf.guard_intact());
    }
}

// ---- LeRegistro ----

TEST_F(RecordReads, LeRegistroDecodesAnEmptiesOrLeavesTheRecordAsItWas) {
    // Three results are told apart: the reply decoded, the empty record written because the
    // position holds no sale, and the caller's bytes left alone because no usable record came.
    enum Outcome { decoded, empty, untouched };
    std::string zero_nozzle = kLong;
    // Characters 23 and 24, counted from zero, are the nozzle. The checksum is not worked out
    // again, so it no longer holds, and the record must still be taken as empty.
    zero_nozzle.replace(23, 2, "00");  // the other fields keep their digits
    Sale short_zero = kSale;
    short_zero.nozzle = "00";
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        Outcome outcome;
        // For 112 characters the reply is cut to 100, and its first 51 plus a closing bracket are
        // decoded, which here gives kLong again. For the identified record the same step cuts into
        // the tag.
        std::string decoded_from;  // the text decode_sale must have seen
    } cases[] = {
        {"a stored sale", Ending::reply, kLong, decoded, kLong},
        {"a stored sale on TCP", Ending::tcp_reply, kLong, decoded, kLong},
        {"empty position", Ending::reply, empty_position(), empty, ""},
        {"nozzle 00, other digits", Ending::reply, zero_nozzle, empty, ""},
        {"nozzle 00 in a short reply", Ending::reply, short_reply(short_zero), empty, ""},
        {"identified record: its first 51 and a )", Ending::reply, kStoredFid, decoded, kStoredFid.substr(0, 51) + ")"},
        {"longer than 100: cut, then its first 51", Ending::tcp_reply, kLong + std::string(60, '7'), decoded,
         kLong.substr(0, 51) + ")"},
        {"51 characters", Ending::reply, kLong.substr(0, 50) + ")", untouched, ""},
        {"a short-form sale", Ending::reply, short_reply(kSale), untouched, ""},
        {"(0)", Ending::reply, "(0)", untouched, ""},
        {"serial silence", Ending::silence, "", untouched, ""},
        {"SEM RESPOSTA", Ending::tcp_silence, "", untouched, ""},
        {"FALHA ENVIO", Ending::no_link, "", untouched, ""},
        {"DESCONECTADO", Ending::hang_up, "", untouched, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, c.reply);
        Guarded<SaleRecord> rec;
        LeRegistro(&rec.value, 42);
        EXPECT_EQ(sent(), on_wire(c.ending, framed("(&LR0042")));
        SaleRecord want;
        // Starts from the same fill as the caller's record. The untouched outcome then needs no
        // case of its own, and bytes that a decoder skips compare equal.
        std::memset(&want, 0xEE, sizeof want);
        // Decoding uses the same clock as the library under test, because the reply has no year
        // and the date is completed from the clock.
        if (c.outcome == decoded) protocol::decode_sale(c.decoded_from, clock.wall, want);
        if (c.outcome == empty) protocol::fill_empty_sale(want);
        EXPECT_EQ(std::memcmp(&rec.value, &want, sizeof want), 0);
        EXPECT_TRUE(rec.guard_intact());
    }
}

TEST_F(RecordReads, LeRegistroTakesTheLongFormAndJudgesTheChecksumItFinds) {
    arrange(Ending::reply, kLong);
    SaleRecord rec;
    LeRegistro(&rec, 1);
    EXPECT_EQ(rec.Valid, 1);
    EXPECT_EQ(rec.Number, 42);
    EXPECT_DOUBLE_EQ(rec.Totalizer, 123456.78);
    EXPECT_EQ(rec.ChecksumOk, 1);
    EXPECT_EQ(CommandTest::counted_text(rec.ReplyText), kLong);
    // An identified record read this way: characters 50-51 (the tag's first
    // two) stand as the checksum, which then does not hold.
    arrange(Ending::reply, kStoredFid);
    // The record of the first read is used again, so ChecksumOk has to change from 1 to 0. A
    // checksum that fails does not make the record invalid.
    LeRegistro(&rec, 1);
    EXPECT_EQ(rec.Valid, 1);
    EXPECT_EQ(rec.ChecksumOk, 0);
    EXPECT_EQ(CommandTest::counted_text(rec.ReplyText), kStoredFid.substr(0, 51) + ")");
    // Nothing is acknowledged after a stored record.
    EXPECT_EQ(sent(), std::vector<std::string>{"(&LR000185)"});
}

// ---- LeRegistroFid ----

TEST_F(RecordReads, LeRegistroFidTakesExactly74Characters) {
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        bool decoded;
    } cases[] = {
        {"identified record", Ending::reply, kStoredFid, true},
        {"identified record, TCP", Ending::tcp_reply, kStoredFid, true},
        {"standard record", Ending::reply, kLong, false},
        {"75 characters (a sale read's length)", Ending::reply, fid_reply(kSale), false},
        {"73 characters", Ending::reply, kStoredFid.substr(0, 72) + ")", false},
        {"empty position", Ending::reply, empty_position(), false},
        {"serial silence", Ending::silence, "", false},
        {"SEM RESPOSTA", Ending::tcp_silence, "", false},
        {"FALHA ENVIO", Ending::no_link, "", false},
        {"DESCONECTADO", Ending::hang_up, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, c.reply);
        Guarded<FidSaleRecord> rec;
        LeRegistroFid(&rec.value, 1);
        // Unlike LeRegistro, this read overwrites the record with the empty one on each refusal
        // and failure. The caller's record starts as 0xEE and this one does not, so the comparison
        // holds only if decoder and filler set every byte.
        FidSaleRecord want;
        if (c.decoded)
            protocol::decode_fid_sale(c.reply, clock.wall, want);
        else
            protocol::fill_empty_fid_sale(want);
        EXPECT_EQ(std::memcmp(&rec.value, &want, sizeof want), 0);
        EXPECT_TRUE(rec.guard_intact());
    }
    // The loop compares with the library's own decoder, so a mistake in that decoder would show on
    // both sides. These fixed values do not depend on it.
    arrange(Ending::reply, kStoredFid);
    FidSaleRecord rec;
    LeRegistroFid(&rec, 1);
    EXPECT_EQ(CommandTest::counted_text(rec.Tag), kTag1);
    EXPECT_EQ(rec.ChecksumOk, 1);
    EXPECT_EQ(rec.Number, 42);
}

// ---- the text reads ----

TEST_F(RecordReads, TextReadsAndWhatEachWritesForEveryEnding) {
    // 352 characters, more than one length byte can state, so the counted text must stop at 255.
    const std::string long_tcp = kLong + std::string(300, 'x');
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        // These two take a reply by its length alone: 51 characters are refused, 52 and the cut
        // 255 are taken. Each refusal and each link failure gives the same word, so the caller
        // cannot tell them apart.
        std::string st;   // LeStRegistro, LeStRegistroFid
        // These two hand over whatever came, or the reply word that names the failure. Serial
        // silence has no such word and leaves an empty text.
        std::string get;  // GetRegistro, LeEvento
    } cases[] = {
        {"52 characters", Ending::reply, kLong, kLong, kLong},
        {"51 characters", Ending::reply, kLong.substr(0, 50) + ")", "FALHA", kLong.substr(0, 50) + ")"},
        {"any 52 characters, not validated", Ending::reply, "(" + std::string(50, 'z') + ")",
         "(" + std::string(50, 'z') + ")", "(" + std::string(50, 'z') + ")"},
        {"longer than 255: cut", Ending::tcp_reply, long_tcp, long_tcp.substr(0, 255), long_tcp.substr(0, 255)},
        {"(0)", Ending::reply, "(0)", "FALHA", "(0)"},
        {"serial silence", Ending::silence, "", "FALHA", ""},
        {"SEM RESPOSTA", Ending::tcp_silence, "", "FALHA", "SEM RESPOSTA"},
        {"FALHA ENVIO", Ending::no_link, "", "FALHA", "FALHA ENVIO"},
        {"DESCONECTADO", Ending::hang_up, "", "FALHA", "DESCONECTADO"},
    };
    const struct {
        const char* name;
        void (*call)(unsigned char*, int);
        bool st;
    } reads[] = {{"LeStRegistro", LeStRegistro, true},
                 {"LeStRegistroFid", LeStRegistroFid, true},
                 {"GetRegistro", GetRegistro, false},
                 {"LeEvento", LeEvento, false}};
    for (const auto& c : cases) {
        for (const auto& r : reads) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.name);
            arrange(c.ending, c.reply);
            Guarded<Counted256> buf;
            r.call(buf.value.bytes, 3);
            EXPECT_EQ(counted_of(buf), r.st ? c.st : c.get);
            EXPECT_TRUE(buf.guard_intact());
        }
    }
}

// ---- no storage, no library ----

TEST_F(RecordReads, NothingIsSentWithoutTheCallersStorage) {
    // A good reply is waiting, so the empty trace shows that each call returns before it builds or
    // logs a frame.
    arrange(Ending::reply, kLong);
    LeRegistro(nullptr, 1);
    LeRegistroFid(nullptr, 1);
    LeStRegistro(nullptr, 1);
    LeStRegistroFid(nullptr, 1);
    GetRegistro(nullptr, 1);
    LeEvento(nullptr, 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(trace(), "");
}

TEST_F(RecordReads, FailureFormsWithoutTheLibrary) {
    Library::unload();
    Guarded<SaleRecord> sale;
    LeRegistro(&sale.value, 1);
    EXPECT_TRUE(sale.untouched());
    Guarded<FidSaleRecord> fid;
    LeRegistroFid(&fid.value, 1);
    FidSaleRecord empty;
    protocol::fill_empty_fid_sale(empty);
    EXPECT_EQ(std::memcmp(&fid.value, &empty, sizeof empty), 0);
    Guarded<Counted256> st, get, event;
    LeStRegistro(st.value.bytes, 1);
    EXPECT_EQ(counted_of(st), "FALHA");
    GetRegistro(get.value.bytes, 1);
    EXPECT_EQ(counted_of(get), "");
    LeEvento(event.value.bytes, 1);
    EXPECT_EQ(counted_of(event), "");
    Library::load(links, clock, files);
}

}  // namespace
