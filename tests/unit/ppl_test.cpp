// The price-per-litre exports on scripted links: the read's frame as each
// reader makes it, which replies each reader accepts, the result and the
// failure values of every ending in every form, capacities with guard
// bytes after the caller's buffer, the two writers, time-outs and trace
// names.
#include <cmath>

#include "command_fixture.h"

using namespace vn;
using namespace vn::testing;

namespace {

using PplExports = CommandTest;

const std::string kRead = "(&T01U30)";
// 16 characters: "(TU", the nozzle in characters 4-5, the price in 10-13, two more digits and the
// closing bracket.
const std::string kReply = "(TU010000123999)";  // nozzle 01, price digits 1239

// A caller's buffer of room n, with guard bytes after it.
struct Buffer {
    // Layout: a count byte, room characters, then 8 guard bytes. A room of 4 gives 13 bytes, with
    // the guards at 5 to 12. The text must fit the room, or the constructor itself would overwrite
    // guards.
    explicit Buffer(std::size_t room, const std::string& text = "") : bytes(room + 1 + 8, 0xEE) {
        bytes[0] = static_cast<unsigned char>(text.size());
        std::copy(text.begin(), text.end(), bytes.begin() + 1);
        room_ = room;
    }
    unsigned char* data() { return bytes.data(); }
    std::string text() const { return std::string(reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]); }
    // Starts at room_ + 1 because byte 0 is the count and bytes 1 to room_ belong to the caller's
    // text.
    bool guards_intact() const {
        for (std::size_t i = room_ + 1; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    std::vector<unsigned char> bytes;

private:
    std::size_t room_;
};

// What every reader gives for one ending.
struct ReaderCase {
    Ending ending;
    std::string reply;
    // Shared by LePPL and LePPL2: -1 for a reply that gives no price, -2 when the peer hangs up.
    double le_ppl;
    // FOX_LePPL gives 0 for every failure, a hang-up included.
    int fox;
    std::string ref;
    // 1 when the price characters were taken, 5 otherwise. It judges the reply's length, not its
    // digits: "1 39" still gives 1.
    unsigned char cob_code;
    // On failure cob is "0000" and vb is "-1", or "0" after a hang-up. The record then gets nozzle
    // "99" and the first four characters of the reply as its price, so no link shows as "FALH"; a
    // hang-up gives "00" and "9999".
    std::string cob, vb, struct_nozzle, struct_price;
};

// Values stand in the order of ReaderCase's fields. LePPL, VBLePPL and LeStructPPL want exactly 16
// characters, while FOX_LePPL, RefLePPL and CobLePPL take 16 or more; the reply with the added "x"
// tells the two groups apart, and the 15-character one fails in both.
const std::vector<ReaderCase>& reader_cases() {
    static const std::vector<ReaderCase> cases = {
        {Ending::reply, kReply, 1239.0, 1239, "1239", 1, "1239", "1239", "01", "1239"},
        {Ending::tcp_reply, kReply, 1239.0, 1239, "1239", 1, "1239", "1239", "01", "1239"},
        // 17 characters: the readers that take at least 16 use the first 16.
        {Ending::tcp_reply, kReply + "x", -1.0, 1239, "1239", 1, "1239", "-1", "99", "(TU0"},
        {Ending::reply, "(TU01000012399)", -1.0, 0, "", 5, "0000", "-1", "99", "(TU0"},
        // Digits that do not read as four decimal digits: a failure where a
        // number is handed over, the characters where text is.
        {Ending::reply, "(TU0100001 3999)", -1.0, 0, "1 39", 1, "1 39", "1 39", "01", "1 39"},
        {Ending::reply, "(TU010000-12399)", -1.0, 0, "-123", 1, "-123", "-123", "01", "-123"},
        {Ending::reply, "(0)", -1.0, 0, "", 5, "0000", "-1", "99", "(0)"},
        {Ending::silence, "", -1.0, 0, "", 5, "0000", "-1", "99", ""},
        {Ending::tcp_silence, "", -1.0, 0, "", 5, "0000", "-1", "99", "SEM "},
        {Ending::no_link, "", -1.0, 0, "", 5, "0000", "-1", "99", "FALH"},
        {Ending::hang_up, "", -2.0, 0, "", 5, "0000", "0", "00", "9999"},
    };
    return cases;
}

// The link is arranged anew before each reader, since every one of them has to send its own
// request and get its own reply.
TEST_F(PplExports, EveryReaderGivesItsFormOfEveryEnding) {
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(std::string(ending_name(c.ending)) + " " + c.reply);
        const std::vector<std::string> frame = on_wire(c.ending, kRead);

        arrange(c.ending, c.reply);
        EXPECT_EQ(LePPL(text("01")), c.le_ppl);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        EXPECT_EQ(LePPL2(1), c.le_ppl);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        EXPECT_EQ(FOX_LePPL(text("01")), c.fox);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        // Filled beforehand, so that the empty text expected on failure has to be written and
        // cannot be a leftover.
        Buffer ref(255, "untouched");
        RefLePPL(text("01"), ref.data(), 255);
        EXPECT_EQ(ref.text(), c.ref);
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        // The buffer works both ways: it brings the nozzle in and takes the price out, so the
        // nozzle is gone after the call.
        Buffer cob(4, "01");
        EXPECT_EQ(CobLePPL(cob.data(), 4), c.cob_code);
        EXPECT_EQ(cob.text(), c.cob);
        EXPECT_TRUE(cob.guards_intact());
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        Buffer vb(4, "01");
        VBLePPL(vb.data(), 4);
        EXPECT_EQ(vb.text(), c.vb);
        EXPECT_TRUE(vb.guards_intact());
        EXPECT_EQ(sent(), frame);

        arrange(c.ending, c.reply);
        PriceRecord rec;
        std::memset(&rec, 0xEE, sizeof rec);
        LeStructPPL(&rec, text("01"));
        EXPECT_EQ(counted_text(rec.Nozzle), c.struct_nozzle);
        EXPECT_EQ(counted_text(rec.Price), c.struct_price);
        EXPECT_EQ(sent(), frame);
    }
}

// Only the frame is checked here; results are ignored. Where a frame is cut, the cut is made after
// the checksum and the closing bracket were added, so these are what is lost first.
TEST_F(PplExports, HowEachReaderSendsTheNozzle) {
    const struct {
        const char* what;
        void (*call)(CommandTest&);
        std::string frame;
    } cases[] = {
        {"LePPL: the whole text", [](CommandTest& t) { LePPL(t.text("012")); }, framed("(&T012U")},
        {"LePPL2: hexadecimal", [](CommandTest&) { LePPL2(10); }, "(&T0AU40)"},
        {"LePPL2: at least two digits", [](CommandTest&) { LePPL2(300); }, "(&T12CU75)"},
        {"LePPL2: a negative number", [](CommandTest&) { LePPL2(-1); }, "(&TFFFFFFFFUFF)"},
        {"FOX_LePPL: two characters", [](CommandTest& t) { FOX_LePPL(t.text("01xyz")); }, kRead},
        {"RefLePPL: cut to 10",
         [](CommandTest& t) {
             // "(&T0123U95)" has 11 characters, so the cut to 10 loses the closing bracket.
             unsigned char b[8];
             RefLePPL(t.text("0123"), b, 4);
         },
         framed("(&T0123U").substr(0, 10)},
        {"RefLePPL: three characters fit",
         [](CommandTest& t) {
             // "(&T012U62)" is exactly 10 characters long and stays whole.
             unsigned char b[8];
             RefLePPL(t.text("012"), b, 4);
         },
         framed("(&T012U")},
        {"CobLePPL: the buffer's text, cut to 10",
         [](CommandTest&) {
             // With five nozzle characters the frame would be 12 long; the cut leaves
             // "(&T01234UC", without the second checksum digit and the bracket.
             Buffer b(8, "01234");
             CobLePPL(b.data(), 8);
         },
         framed("(&T01234U").substr(0, 10)},
        {"CobLePPL: the whole text, whatever the capacity",
         [](CommandTest&) {
             // The capacity limits what is written back, not what is read: all five characters go
             // into the frame although only two may be returned.
             Buffer b(8, "01234");
             CobLePPL(b.data(), 2);
         },
         framed("(&T01234U").substr(0, 10)},
        {"CobLePPL: capacity 1 does not cut the nozzle",
         [](CommandTest&) {
             Buffer b(2, "01");
             CobLePPL(b.data(), 1);
         },
         kRead},
        {"CobLePPL: capacity 0",
         [](CommandTest&) {
             Buffer b(2, "01");
             CobLePPL(b.data(), 0);
         },
         kRead},
        {"VBLePPL: capacity 1 does not cut the nozzle",
         [](CommandTest&) {
             Buffer b(2, "01");
             VBLePPL(b.data(), 1);
         },
         kRead},
        {"VBLePPL: the whole text, whatever the capacity",
         [](CommandTest&) {
             Buffer b(8, "01234");
             VBLePPL(b.data(), 3);
         },
         framed("(&T01234U")},
        {"VBLePPL: the buffer's text, uncut",
         [](CommandTest&) {
             // The same text as in the CobLePPL case, but VBLePPL sends all 12 characters of the
             // frame.
             Buffer b(8, "01234");
             VBLePPL(b.data(), 8);
         },
         framed("(&T01234U")},
        {"LeStructPPL: the whole text",
         [](CommandTest& t) {
             PriceRecord r;
             LeStructPPL(&r, t.text("0123"));
         },
         framed("(&T0123U")},
    };
    for (const auto& c : cases) {
        arrange(Ending::reply, kReply);
        c.call(*this);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame}) << c.what;
    }
}

TEST_F(PplExports, CapacitiesBoundWhatIsWritten) {
    // 0 leaves room for the count byte alone, 4 fits the price exactly, and 255 is the most that a
    // count byte can express.
    for (unsigned char capacity : {0, 1, 2, 3, 4, 255}) {
        SCOPED_TRACE(static_cast<int>(capacity));
        const std::string digits = std::string("1239").substr(0, capacity);
        arrange(Ending::reply, kReply);
        Buffer ref(capacity);
        RefLePPL(text("01"), ref.data(), capacity);
        EXPECT_EQ(ref.text(), digits);
        EXPECT_TRUE(ref.guards_intact());

        arrange(Ending::reply, kReply);
        // The nozzle has to fit the room as well, so capacity 1 asks for nozzle "0". The reply for
        // nozzle 01 is still accepted: the reader does not compare the two.
        Buffer cob(capacity, std::string("01").substr(0, capacity));
        CobLePPL(cob.data(), capacity);
        EXPECT_EQ(cob.text(), digits);
        EXPECT_TRUE(cob.guards_intact());

        arrange(Ending::silence);
        Buffer cob_failed(capacity, std::string("01").substr(0, capacity));
        EXPECT_EQ(CobLePPL(cob_failed.data(), capacity), 5);
        EXPECT_EQ(cob_failed.text(), std::string("0000").substr(0, capacity));
        EXPECT_TRUE(cob_failed.guards_intact());

        arrange(Ending::silence);
        Buffer vb(capacity, std::string("01").substr(0, capacity));
        VBLePPL(vb.data(), capacity);
        // The failure text is cut like a price: capacity 1 leaves just "-".
        EXPECT_EQ(vb.text(), std::string("-1").substr(0, capacity));
        EXPECT_TRUE(vb.guards_intact());
    }
    // The record's fields hold two and four characters; the bytes after a
    // shorter text are left as they were.
    arrange(Ending::reply, "(TU0100001239999999)");
    PriceRecord rec;
    std::memset(&rec, 0xEE, sizeof rec);
    // This reply has 20 characters where the record reader wants 16, so it stores its failure
    // values, "99" and the start of the reply.
    LeStructPPL(&rec, text("01"));
    // The record is two counted fields without padding: 1 + 2 bytes for the nozzle and 1 + 4 for
    // the price.
    const unsigned char expected[8] = {2, '9', '9', 4, '(', 'T', 'U', '0'};
    EXPECT_EQ(std::memcmp(&rec, expected, sizeof rec), 0);
    arrange(Ending::silence);
    LeStructPPL(&rec, text("01"));
    // Only the price's count drops to 0. The characters of the call before stay behind it, so a
    // reader of the record must go by the count.
    const unsigned char empty[8] = {2, '9', '9', 0, '(', 'T', 'U', '0'};
    EXPECT_EQ(std::memcmp(&rec, empty, sizeof rec), 0);
}

TEST_F(PplExports, NullStorageSendsNothing) {
    arrange(Ending::reply, kReply);
    RefLePPL(text("01"), nullptr, 4);
    // The same 5 as for a failed exchange, so the caller cannot tell the two apart by the code.
    EXPECT_EQ(CobLePPL(nullptr, 4), 5);
    VBLePPL(nullptr, 4);
    LeStructPPL(nullptr, text("01"));
    VBSetPPL(nullptr);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PplExports, GravaWritesThePriceAndWantsTheWholeNozzleBack) {
    const struct {
        const char* nozzle;
        const char* digits;
        Ending ending;
        std::string reply;
        // 1 only if the reply is "(U", the whole nozzle as given and ")". For nozzle "012" the
        // echo "(U01)" is therefore not enough.
        int result;
    } cases[] = {
        {"01", "1239", Ending::reply, "(U01)", 1},   {"01", "1239", Ending::tcp_reply, "(U01)", 1},
        {"01", "1239", Ending::reply, "(U?b)", 0},   {"01", "1239", Ending::reply, "(U?x)", 0},
        {"01", "1239", Ending::reply, "(U02)", 0},   {"01", "1239", Ending::reply, "(X01)", 0},
        {"012", "1239", Ending::reply, "(U012)", 1}, {"012", "1239", Ending::reply, "(U01)", 0},
        {"01", "1239", Ending::silence, "", 0},      {"01", "1239", Ending::tcp_silence, "", 0},
        {"01", "1239", Ending::no_link, "", 0},      {"01", "1239", Ending::hang_up, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.nozzle) + " " + ending_name(c.ending) + " " + c.reply);
        arrange(c.ending, c.reply);
        EXPECT_EQ(FOX_GravaPPL(text(c.nozzle), text(c.digits)), c.result);
        // The frame puts "00" between the nozzle and the price digits.
        EXPECT_EQ(sent(), on_wire(c.ending, framed("(&U" + std::string(c.nozzle) + "00" + c.digits)));
    }
    // The frame is cut to 75 characters, and so is the reply it is judged by.
    const std::string nozzle(80, '1');
    arrange(Ending::tcp_reply, "(U" + nozzle + ")");
    // The reply echoes the nozzle in full but is 83 characters long. Cut to 75 it has lost part of
    // the nozzle and the bracket, so it cannot match and the result is 0.
    EXPECT_EQ(FOX_GravaPPL(text(nozzle), text("1239")), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U" + nozzle + "001239").substr(0, 75)});
    // Digits text as it is, whatever its length.
    arrange(Ending::reply, "(U01)");
    // The comma is not examined, and the echo names only the nozzle, so a 1 says nothing about the
    // price text.
    EXPECT_EQ(FOX_GravaPPL(text("01"), text("12,5")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U010012,5")});
}

// A refusal such as "(U?b)" comes back just like an acknowledgement, so the caller has to read the
// text to know whether the price was taken.
TEST_F(PplExports, VBSetPPLHandsTheReplyBackInTheVariable) {
    const struct {
        Ending ending;
        std::string reply;
        std::string variable;
    } cases[] = {
        {Ending::reply, "(U01)", "(U01)"},
        {Ending::reply, "(U?b)", "(U?b)"},
        {Ending::tcp_reply, "(U01)", "(U01)"},
        {Ending::silence, "", ""},
        {Ending::tcp_silence, "", "SEM RESPOSTA"},
        {Ending::no_link, "", "FALHA ENVIO"},
        {Ending::hang_up, "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ending_name(c.ending)) + " " + c.reply);
        arrange(c.ending, c.reply);
        // Made by the library, not a caller's constant, so the export can release it when it puts
        // the reply in its place.
        LibString var = libstr::make("011239");
        VBSetPPL(&var);
        EXPECT_EQ(libstr::read(var), c.variable);
        EXPECT_EQ(sent(), on_wire(c.ending, "(&U010012390B)"));
        libstr::release(var);
    }
    // Characters 1-2 and 3-6; a short text goes out short, the rest is not
    // sent. A caller's constant is replaced, not released.
    arrange(Ending::reply, "(U01)");
    // Nozzle "01" and price "1239" are taken; the last four 9s are dropped.
    LibString mine = text("0112399999");
    LibString var = mine;
    VBSetPPL(&var);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&U010012390B)"});
    EXPECT_EQ(libstr::read(mine), "0112399999");
    libstr::release(var);
    arrange(Ending::reply, "(U0)");
    // The nozzle is "0" and no price is left, so the frame holds the nozzle, the fixed "00" and
    // the checksum.
    var = text("0");
    VBSetPPL(&var);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U000")});
    libstr::release(var);
}

TEST_F(PplExports, WaitTwoSecondsAndTraceTheirNames) {
    // Each entry is the trace name, the frame and the call. The trace name is not always the
    // export's: LePPL2 is traced as LePPL, FOX_LePPL as FoxLePPL and FOX_GravaPPL as AlteraPreco.
    const TracedCall cases[] = {
        {"LePPL", kRead, [](CommandTest& t) { LePPL(t.text("01")); }},
        {"LePPL", kRead, [](CommandTest&) { LePPL2(1); }},
        {"RefLePPL", kRead,
         [](CommandTest& t) {
             unsigned char b[8];
             RefLePPL(t.text("01"), b, 4);
         }},
        {"FoxLePPL", kRead, [](CommandTest& t) { FOX_LePPL(t.text("01")); }},
        {"CobLePPL", kRead,
         [](CommandTest&) {
             Buffer b(4, "01");
             CobLePPL(b.data(), 4);
         }},
        {"VBLePPL", kRead,
         [](CommandTest&) {
             Buffer b(4, "01");
             VBLePPL(b.data(), 4);
         }},
        {"LeStructPPL", kRead,
         [](CommandTest& t) {
             PriceRecord r;
             LeStructPPL(&r, t.text("01"));
         }},
        {"AlteraPreco", "(&U010012390B)", [](CommandTest& t) { FOX_GravaPPL(t.text("01"), t.text("1239")); }},
        {"VBSetPPL", "(&U010012390B)",
         [](CommandTest&) {
             LibString v = libstr::make("011239");
             VBSetPPL(&v);
             // By now v holds the text that the export stored, and that is what gets released.
             libstr::release(v);
         }},
    };
    // Readers and writers wait 2000 ms, twice as long as the mode commands.
    expect_timed_and_traced(cases, 2000, Ending::hang_up, "DESCONECTADO");
}

}  // namespace
