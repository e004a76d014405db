// The identification exports on scripted links: the tag table (its
// 41-character frames, the length rule that sends nothing, the position
// read back, the six texts of an entry), switching identification on and
// off with DesconfigFid's nozzle release, and the module's own commands
// with FidIdentRecord checked byte by byte. Last, random replies of every
// accepted length through every export of the record, event, clock, tag
// and module families.
#include <cstring>
#include <functional>
#include <random>

#include "boundary/counted_string.h"
#include "command_fixture.h"

using namespace vn;
using namespace vn::testing;

namespace {

// Sixteen characters, the only length deleteTagFid accepts. It also fills the tag field of the
// scripted replies, so the offsets of the fields after it can be counted by hand. Tests derive
// wrong lengths from it with substr or by adding characters.
const std::string kTag = "ABCDEF0123456789";

// A 52-character table reply: "(" + two letters + position (6) + "000000"
// + tag (16) + the four entry fields (16) + address field (2) + checksum.
std::string table_reply(const std::string& letters, const std::string& position, const std::string& tag = kTag,
                        const std::string& data = "1111222233334444", const std::string& address = "01") {
    // append_checksum adds three characters, two hex digits and the closing parenthesis, so the 49
    // characters built here become 52. A parameter of another length shifts the fields behind it
    // and changes the total, which the table exports check.
    return protocol::append_checksum("(" + letters + position + "000000" + tag + data + address);
}

// A 37-character identification: "(" + letter + tag + five pairs + number
// (4) + two spare characters + checksum.
std::string ident_reply(const std::string& number, const std::string& tag = kTag,
                        const std::string& pairs = "P1P2P3P4P5") {
    // 34 characters before the checksum, 37 after it. Counting from zero, the tag starts at 2, the
    // pairs at 18 and the number at 28; the FidIdent test cuts its expected values out at these
    // offsets.
    return protocol::append_checksum("(A" + tag + pairs + number + "SS");
}

using TagTable = CommandTest;

// ---- the tag table ----

TEST_F(TagTable, SaveSendsOnlyA41CharacterFrame) {
    // The rule under test is on the sum of the five lengths, not on each one. A 17-character tag
    // passes when the last field gives up a character (17 + 4 + 4 + 4 + 3 = 32), and a full tag
    // with a five-character last field fails at 33.
    const struct {
        const char* what;
        std::string tag;
        std::vector<std::string> fields;
        bool sent;
    } cases[] = {
        {"16 + 4 x 4", kTag, {"0001", "0002", "0003", "0004"}, true},
        {"17 + 4 + 4 + 4 + 3: 32 in all", kTag + "X", {"0001", "0002", "0003", "004"}, true},
        {"15 + 4 x 4", kTag.substr(0, 15), {"0001", "0002", "0003", "0004"}, false},
        {"16 + 4 x 4 + 1", kTag, {"0001", "0002", "0003", "00045"}, false},
        {"all empty", "", {"", "", "", ""}, false},
        {"32 in the tag alone", kTag + kTag, {"", "", "", ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good reply is scripted even where nothing may be sent, so the 0 expected in those
        // cases comes from the length check and not from a failed exchange.
        arrange(Ending::reply, table_reply("FG", "000123"));
        // An empty tag or second field goes in as a null pointer and the other empty fields as
        // empty texts. Both forms must count as length 0.
        const int r =
            saveTagFid('1', '0', c.tag.empty() ? nullptr : text(c.tag), text(c.fields[0]),
                       c.fields[1].empty() ? nullptr : text(c.fields[1]), text(c.fields[2]), text(c.fields[3]));
        if (c.sent) {
            std::string body = c.tag;
            // The fields are joined without padding or separators. Six characters of header, 32 of
            // body and three of checksum and parenthesis give the 41 checked below.
            for (const std::string& f : c.fields) body += f;
            // The address field is the second character, then the first.
            const std::string frame = framed("(?F01G" + body);
            EXPECT_EQ(frame.size(), 41u);
            EXPECT_EQ(sent(), std::vector<std::string>{frame});
            EXPECT_EQ(r, 123);
        } else {
            // A refused length leaves no trace entry either, unlike a failed send, which is traced
            // as FALHA ENVIO.
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(trace(), "");
            EXPECT_EQ(r, 0);
        }
    }
}

// The two exports differ in what they accept: saveTagFid wants the letters FG, while deleteTagFid
// takes any first letters as long as the length is 52 and the position is six digits. So the XY
// reply gives 0 for a save and 42 for a delete. Every failure is 0, the same number a position of
// 000000 would give.
TEST_F(TagTable, PositionNumbersFromTheTableReplies) {
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        int save, del;  // saveTagFid, deleteTagFid
    } cases[] = {
        {"saved at 123", Ending::reply, table_reply("FG", "000123"), 123, 123},
        {"on TCP", Ending::tcp_reply, table_reply("FG", "999999"), 999999, 999999},
        {"a delete reply", Ending::reply, table_reply("FA", "000007"), 0, 7},
        {"any first characters", Ending::reply, table_reply("XY", "000042"), 0, 42},
        {"position not digits", Ending::reply, table_reply("FG", "00012x"), 0, 0},
        {"position with a sign", Ending::reply, table_reply("FG", "-00012"), 0, 0},
        {"51 characters", Ending::reply, table_reply("FG", "000123").substr(0, 50) + ")", 0, 0},
        {"53 characters", Ending::tcp_reply, table_reply("FG", "000123") + ")", 0, 0},
        {"(0)", Ending::reply, "(0)", 0, 0},
        {"serial silence", Ending::silence, "", 0, 0},
        {"SEM RESPOSTA", Ending::tcp_silence, "", 0, 0},
        {"FALHA ENVIO", Ending::no_link, "", 0, 0},
        {"DESCONECTADO", Ending::hang_up, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is scripted afresh for each export, because one exchange uses it up. The
        // 53-character reply goes over TCP, where it reaches the export as it arrived, with the
        // extra parenthesis still on it.
        arrange(c.ending, c.reply);
        EXPECT_EQ(saveTagFid('0', '0', text(kTag), text("0001"), text("0002"), text("0003"), text("0004")), c.save);
        arrange(c.ending, c.reply);
        EXPECT_EQ(deleteTagFid(12, text(kTag)), c.del);
    }
}

// Positions are padded with zeros to six characters and then cut to the first six. 1234567
// therefore becomes 123456, a different position, and -5 becomes 0000-5, with the sign inside the
// padding. Neither is refused, so the caller has to keep the position in range.
TEST_F(TagTable, DeleteFramesAndPositionTexts) {
    const struct {
        std::int32_t position;
        std::string text;
    } cases[] = {{12, "000012"}, {0, "000000"}, {999999, "999999"}, {1234567, "123456"}, {-5, "0000-5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        arrange(Ending::reply, table_reply("FA", "000012"));
        deleteTagFid(c.position, text(kTag));
        // Six characters of header, the tag (16), two zeros, the position (6), eight zeros and
        // three of checksum and parenthesis: 41 again, the length of a save frame.
        const std::string frame = framed("(?FFFA" + kTag + "00" + c.text + "00000000");
        EXPECT_EQ(frame.size(), 41u);
        EXPECT_EQ(sent(), std::vector<std::string>{frame});
        // arrange also starts a new record of what was sent, so the check below sees the read
        // frame alone and not the delete before it.
        arrange(Ending::reply, table_reply("LF", "000012"));
        LibString out[6] = {};
        readTagFid(c.position, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
        EXPECT_EQ(sent(), std::vector<std::string>{framed("(?LF" + c.text)});
        EXPECT_EQ(sent()[0].size(), 13u);
        // The texts readTagFid stores belong to the library's allocator and the caller has to
        // release them, once for each round of the loop.
        for (LibString& o : out) libstr::release(o);
    }
    // A tag of another length than 16: nothing is sent.
    for (const std::string& tag : {kTag.substr(0, 15), kTag + "0", std::string()}) {
        arrange(Ending::reply, table_reply("FA", "000012"));
        EXPECT_EQ(deleteTagFid(12, tag.empty() ? nullptr : text(tag)), 0);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(TagTable, ReadReplacesAllSixTextsOrNone) {
    // The four data fields and the address differ from one another, so a swapped output would
    // show. The address stands last in the reply but comes out second, right after the tag.
    arrange(Ending::reply, table_reply("LF", "000003", kTag, "aaaabbbbccccdddd", "XY"));
    LibString out[6] = {};
    out[0] = libstr::make("old tag");  // the library's own: released when replaced
    EXPECT_EQ(readTagFid(3, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 1);
    const char* want[6] = {"ABCDEF0123456789", "XY", "aaaa", "bbbb", "cccc", "dddd"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(libstr::read(out[i]), want[i]) << i;
    for (LibString& o : out) libstr::release(o);

    const struct {
        const char* what;
        Ending ending;
        std::string reply;
    } refused[] = {
        {"51 characters", Ending::reply, table_reply("LF", "000003").substr(0, 50) + ")"},
        {"(0): an empty position", Ending::reply, "(0)"},
        {"serial silence", Ending::silence, ""},
        {"SEM RESPOSTA", Ending::tcp_silence, ""},
        {"FALHA ENVIO", Ending::no_link, ""},
        {"DESCONECTADO", Ending::hang_up, ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, c.reply);
        // These texts come from the fixture, and the test does not release them itself, unlike the
        // ones in out.
        LibString mine[6];
        for (LibString& m : mine) m = text("kept");
        LibString vars[6];
        std::memcpy(vars, mine, sizeof vars);
        EXPECT_EQ(readTagFid(3, &vars[0], &vars[1], &vars[2], &vars[3], &vars[4], &vars[5]), 0);
        // The pointers are compared, not the texts: after a refusal each variable must still hold
        // the very string the caller put there, so even replacing it with an equal copy would
        // fail.
        EXPECT_EQ(std::memcmp(vars, mine, sizeof vars), 0);
    }
    // Any of the six missing: nothing is sent.
    for (int missing = 0; missing < 6; ++missing) {
        arrange(Ending::reply, table_reply("LF", "000003"));
        LibString v[6] = {};
        LibString* p[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
        p[missing] = nullptr;
        EXPECT_EQ(readTagFid(3, p[0], p[1], p[2], p[3], p[4], p[5]), 0);
        EXPECT_TRUE(sent().empty());
    }
}

// clearTagFid sends a constant that already holds its checksum. Framing the text again without its
// last three characters proves that constant right: the characters after the opening parenthesis
// add up to 732 in hex, and the low byte is 32.
TEST_F(TagTable, TheClearFrameCarriesItsOwnChecksum) {
    const std::string clear = "(?F00L0000000000000000000000010000000032)";
    EXPECT_EQ(framed(clear.substr(0, clear.size() - 3)), clear);
    arrange(Ending::silence);
    clearTagFid();
    EXPECT_EQ(sent(), std::vector<std::string>{clear});
    // With a silent link the wait lasts the whole time-out, so this measures it. Clearing waits
    // 5000 where the other table commands wait 2000.
    EXPECT_EQ(waited_after_send(), 5000u);
    EXPECT_EQ(trace(), traced(clear, "", "clearTagFid"));
}

TEST_F(TagTable, TimeOutsAndTraceNames) {
    // Shared by the readTagFid case below. Its link is silent and a failed read leaves the six
    // variables alone, so they stay null and there is nothing to release.
    LibString v[6] = {};
    const struct {
        const char* name;
        std::uint32_t timeout;
        std::string frame;
        std::function<void(CommandTest&)> call;
    } cases[] = {
        {"SaveTagFid", 2000, framed("(?F00G" + kTag + kTag),
         [](CommandTest& t) { saveTagFid('0', '0', t.text(kTag + kTag), nullptr, nullptr, nullptr, nullptr); }},
        {"deleteTagFid", 2000, framed("(?FFFA" + kTag + "0000000100000000"),
         [](CommandTest& t) { deleteTagFid(1, t.text(kTag)); }},
        {"readTagFid", 2000, framed("(?LF000001"),
         [&v](CommandTest&) { readTagFid(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]); }},
        {"ConfigFid", 1, framed("(?CI010205FE"), [](CommandTest&) { ConfigFid(1, 2); }},
        {"DesconfigFid", 1, framed("(?CI01020000"), [](CommandTest&) { DesconfigFid(1, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(Ending::silence);
        c.call(*this);
        // Fatal on purpose: the lines below index the first write, which would not exist if the
        // export had sent nothing.
        ASSERT_FALSE(com->written_at.empty());
        EXPECT_EQ(com->written[0], c.frame);
        // The wait after the first command: the next write, or the end.
        const std::uint32_t end = com->written_at.size() > 1 ? com->written_at[1] - 200 : clock.now;
        EXPECT_EQ(end - com->written_at[0], c.timeout);
        // Only the start of the trace is compared, since DesconfigFid goes on to trace its mode
        // changes under another name.
        EXPECT_EQ(trace().substr(0, traced(c.frame, "", c.name).size()), traced(c.frame, "", c.name));
    }
}

// Each number is written as a literal 0 followed by its plain decimal text, without a fixed width:
// 12 and 3 give 012 and 03. Numbers of two or more digits therefore make the frame longer instead
// of being cut, and -1 keeps its sign.
TEST_F(TagTable, ConfigurationFramesInPlainDecimal) {
    const struct {
        std::int32_t first, second;
        std::string numbers;
    } cases[] = {{1, 2, "102"}, {12, 3, "1203"}, {0, 0, "000"}, {-1, 4, "-104"}, {100, 10, "100010"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numbers);
        arrange(Ending::reply, "(CI)");
        ConfigFid(c.first, c.second);
        EXPECT_EQ(sent(), std::vector<std::string>{framed("(?CI0" + c.numbers + "05FE")});
    }
}

// DesconfigFid: identification off, then the nozzle first * 4 + second - 1
// freed ("L"), up to three mode changes until one is acknowledged.
TEST_F(TagTable, DesconfigFidReleasesTheNozzleUpToThreeTimes) {
    const struct {
        std::int32_t first, second;
        std::string code;
    } codes[] = {{1, 2, "05"}, {0, 1, "00"}, {2, 4, "0B"}, {64, 1, "10"}, {0, 0, "FF"}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        arrange(Ending::reply, "");  // the configuration: no answer
        // Replies are handed out one for each write. The empty one above goes to the configuration
        // command, so the acknowledgement meets the mode change. The configuration needs no answer
        // for the release to go ahead.
        com->reply_next(20, "(M" + c.code + ")");
        DesconfigFid(c.first, c.second);
        const std::string config = framed("(?CI0" + std::to_string(c.first) + "0" + std::to_string(c.second) + "0000");
        EXPECT_EQ(sent(), (std::vector<std::string>{config, framed("(&M" + c.code + "L")}));
    }
    // Only the echo of the same nozzle code stops the retries. A refusal, silence and the echo of
    // another code, (M06) for nozzle 05, each use up one of the three tries.
    const struct {
        const char* what;
        Ending ending;
        std::vector<std::string> replies;  // to the mode changes
        std::size_t mode_changes;
    } cases[] = {
        {"acknowledged at once", Ending::reply, {"(M05)"}, 1},
        {"refused, then acknowledged", Ending::reply, {"(M?b)", "(M05)"}, 2},
        {"silent twice", Ending::reply, {"", "", "(M05)"}, 3},
        {"never acknowledged", Ending::reply, {"(M?b)", "(M?m)", "(M06)"}, 3},
        {"SEM RESPOSTA", Ending::tcp_silence, {}, 3},
        {"FALHA ENVIO", Ending::no_link, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, "");
        for (const std::string& r : c.replies) com->reply_next(20, r);
        DesconfigFid(1, 2);
        std::vector<std::string> want;
        if (c.ending != Ending::no_link) want.push_back(framed("(?CI01020000"));
        // The checksum is the low byte of the sum of the characters after the opening parenthesis.
        // For &M05L that is 26 + 4D + 30 + 35 + 4C = 124 in hex, so 24.
        want.insert(want.end(), c.mode_changes, "(&M05L24)");
        // Without a link nothing reaches the wire, so the tries can be seen only in the trace,
        // which is compared below.
        EXPECT_EQ(sent(), want);
        if (c.ending == Ending::no_link) {  // the configuration and three mode changes, each traced as failed
            EXPECT_EQ(trace(), traced(framed("(?CI01020000"), "FALHA ENVIO", "DesconfigFid") +
                                   traced("(&M05L24)", "FALHA ENVIO", "AlteraModo") +
                                   traced("(&M05L24)", "FALHA ENVIO", "AlteraModo") +
                                   traced("(&M05L24)", "FALHA ENVIO", "AlteraModo"));
        }
    }
}

// ---- the module's commands ----

using ModuleCommands = CommandTest;

// The name in the trace is not always the name of the export: FidIdent is traced as LeFidIdent and
// FidIncrementa as IncrementaFid. FidSetClock is the one command here without a checksum; its
// frame closes right after the three two-digit values.
TEST_F(ModuleCommands, FramesTimeOutsAndTraceNames) {
    FidIdentRecord rec;
    unsigned char status[33], buf[256];
    const struct {
        const char* name;
        std::uint32_t timeout;
        std::string frame;
        std::function<void(CommandTest&)> call;
    } cases[] = {
        {"LeFidIdent", 1000, "(?A80)", [&](CommandTest&) { FidIdent(&rec); }},
        {"LeFidStatus", 1000, "(?S92)", [&](CommandTest&) { FidStatus(status); }},
        {"IncrementaFid", 1, "(?I88)", [](CommandTest&) { FidIncrementa(); }},
        {"FidModo", 800, "(?M05B33)", [](CommandTest& t) { FidModo(t.text("05"), 'B'); }},
        {"FidAciona", 800, "(?P050130B8)", [](CommandTest& t) { FidAciona(t.text("5"), 1, 30); }},
        {"FidSetClock", 800, "(?H030905)", [](CommandTest&) { FidSetClock(3, 9, 5); }},
        {"LeFidRegistro", 1000, "(?LR00019E)", [&](CommandTest&) { FidLeRegistro(buf, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(Ending::silence);
        c.call(*this);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});  // once: nothing here is retried
        // Silence makes each command wait its full time-out. FidIncrementa waits only 1, so it
        // hardly listens for an answer.
        EXPECT_EQ(waited_after_send(), c.timeout);
        EXPECT_EQ(trace(), traced(c.frame, "", c.name));
        arrange(Ending::no_link);
        c.call(*this);
        EXPECT_EQ(trace(), traced(c.frame, "FALHA ENVIO", c.name));
    }
}

// FidIdentRecord as bytes: what FidIdent must leave in the caller's 80
// bytes, built at the documented offsets with zeros everywhere else.
struct IdentBytes {
    unsigned char b[80] = {};
    void counted(std::size_t off, const std::string& t) {
        b[off] = static_cast<unsigned char>(t.size());
        std::memcpy(b + off + 1, t.data(), t.size());
    }
    // Copied in the byte order of the machine, as the record's own integer field would be stored.
    void number(int n) { std::memcpy(b + 36, &n, 4); }
};

TEST_F(ModuleCommands, FidIdentWritesTheWholeRecordAtItsOffsets) {
    const std::string r1200 = ident_reply("1200");
    ASSERT_EQ(r1200.size(), 37u);
    const std::string r1234 = ident_reply("1234");
    const std::string bad = ident_reply("12x0");
    // Builds the expected record from the reply. Number and flag are passed in instead of being
    // computed, so the test does not repeat the rule it checks: 1200 ends in two zeros and sets
    // the flag, 1234 does not.
    const auto identified = [](const std::string& reply, int number, bool low_zero) {
        IdentBytes w;
        w.b[0] = 1;
        w.counted(1, reply.substr(2, 16));
        for (int i = 0; i < 5; ++i) w.counted(18 + 3 * static_cast<std::size_t>(i), reply.substr(18 + 2 * i, 2));
        w.number(number);
        w.b[40] = low_zero ? 1 : 0;
        w.counted(41, reply);
        return w;
    };
    // The failure form is zero in all 80 bytes. The reply (0) is a different thing: Valid is 1,
    // the tag and the pairs each hold the text 0, and the number and the flag stay 0.
    IdentBytes none;
    IdentBytes zero;
    zero.b[0] = 1;
    for (std::size_t off : {1, 18, 21, 24, 27, 30}) zero.counted(off, "0");
    zero.counted(41, "(0)");
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        IdentBytes want;
    } cases[] = {
        {"number 1200", Ending::reply, r1200, identified(r1200, 1200, true)},
        {"number 1234, TCP", Ending::tcp_reply, r1234, identified(r1234, 1234, false)},
        {"number not digits: 0", Ending::reply, bad, identified(bad, 0, false)},
        {"(0)", Ending::reply, "(0)", zero},
        {"36 characters", Ending::reply, r1200.substr(0, 35) + ")", none},
        {"38 characters", Ending::tcp_reply, r1200 + ")", none},
        {"(0) with more", Ending::tcp_reply, "(0)(0)", none},
        {"serial silence", Ending::silence, "", none},
        {"SEM RESPOSTA", Ending::tcp_silence, "", none},
        {"FALHA ENVIO", Ending::no_link, "", none},
        {"DESCONECTADO", Ending::hang_up, "", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, c.reply);
        unsigned char rec[80 + 16];
        // The fill makes a byte that FidIdent skips show up as EE in the comparison. That covers
        // the unused bytes too, such as 33 to 35 between the pairs and the number, so the export
        // must clear the whole record.
        std::memset(rec, 0xEE, sizeof rec);
        FidIdent(reinterpret_cast<FidIdentRecord*>(rec));
        EXPECT_EQ(std::memcmp(rec, c.want.b, 80), 0);
        for (std::size_t i = 80; i < sizeof rec; ++i) EXPECT_EQ(rec[i], 0xEE) << "guard byte " << i;
    }
    // The byte comparison above does not use the struct's declaration. Reading the result through
    // its members checks that the declaration puts them at the same offsets.
    arrange(Ending::reply, r1200);
    FidIdentRecord rec;
    FidIdent(&rec);
    EXPECT_EQ(counted_text(rec.Tag), kTag);
    EXPECT_EQ(counted_text(rec.Pair5), "P5");
    EXPECT_EQ(rec.Number, 1200);
    EXPECT_EQ(rec.LowDigitsZero, 1);
}

// Length is the only condition for a status: 34 characters or more. The checksum is not looked at,
// so a reply of exactly 34 hands its last characters over as status, and one of 80 is accepted and
// cut to 32. Each failure, a failed send included, gives the text SEM RESPOSTA.
TEST_F(ModuleCommands, FidStatusTakesCharacters3To34) {
    const std::string status32 = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    const std::string full = protocol::append_checksum("(S" + status32);  // 37 characters
    const std::string r34 = "(S" + status32.substr(0, 30) + "C)";
    const std::string r80 = "(S" + std::string(78, 'q');
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        std::string want;
    } cases[] = {
        {"the status reply", Ending::reply, full, status32},
        {"34 characters: the checksum and ) included", Ending::reply, r34, r34.substr(2)},
        {"33 characters", Ending::reply, r34.substr(0, 32) + ")", "SEM RESPOSTA"},
        {"longer than 75", Ending::tcp_reply, r80, std::string(32, 'q')},
        {"(0)", Ending::reply, "(0)", "SEM RESPOSTA"},
        {"serial silence", Ending::silence, "", "SEM RESPOSTA"},
        {"SEM RESPOSTA", Ending::tcp_silence, "", "SEM RESPOSTA"},
        {"FALHA ENVIO", Ending::no_link, "", "SEM RESPOSTA"},
        {"DESCONECTADO", Ending::hang_up, "", "SEM RESPOSTA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, c.reply);
        // The caller's storage is 33 bytes: one for the length and 32 for the characters.
        unsigned char buf[33 + 16];
        std::memset(buf, 0xEE, sizeof buf);
        FidStatus(buf);
        EXPECT_EQ(counted_text(buf), c.want);
        for (std::size_t i = 33; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << "guard byte " << i;
    }
}

// 1 is the echo of the code, 2, 3 and 4 are the refusals t, b and m, and anything else is 0. The
// command letter must match as well, so (P05) does not answer a mode change.
TEST_F(ModuleCommands, ModeAndActivationAnswers) {
    const std::string long_code(80, 'c');
    const struct {
        const char* what;
        std::function<int(CommandTest&)> call;
        std::string frame;
        std::string reply;
        int result;
    } cases[] = {
        {"mode echo", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)", "(M05)", 1},
        {"mode refused t", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)", "(M?t)", 2},
        {"mode refused b", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)", "(M?b)", 3},
        {"mode refused m", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)", "(M?m)", 4},
        {"mode refused r: not a known refusal", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)",
         "(M?r)", 0},
        {"mode, another code", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)", "(M06)", 0},
        {"mode, activation's echo", [](CommandTest& t) { return FidModo(t.text("05"), 'B'); }, "(?M05B33)", "(P05)", 0},
        {"mode, one-character code", [](CommandTest& t) { return FidModo(t.text("5"), 'A'); }, framed("(?M5A"), "(M5)",
         1},
        {"mode, five-character code", [](CommandTest& t) { return FidModo(t.text("12345"), 'A'); }, framed("(?M12345A"),
         "(M12345)", 1},
        {"mode, frame cut to 75", [&](CommandTest& t) { return FidModo(t.text(long_code), 'A'); },
         framed("(?M" + long_code + "A").substr(0, 75), "(M?b)", 3},
        {"activation echo", [](CommandTest& t) { return FidAciona(t.text("5"), 1, 30); }, "(?P050130B8)", "(P05)", 1},
        {"activation, the code as sent", [](CommandTest& t) { return FidAciona(t.text("5"), 1, 30); }, "(?P050130B8)",
         "(P5)", 0},
        {"activation refused t", [](CommandTest& t) { return FidAciona(t.text("05"), 1, 30); }, "(?P050130B8)", "(P?t)",
         2},
        {"activation refused b", [](CommandTest& t) { return FidAciona(t.text("05"), 1, 30); }, "(?P050130B8)", "(P?b)",
         3},
        {"activation refused m", [](CommandTest& t) { return FidAciona(t.text("05"), 1, 30); }, "(?P050130B8)", "(P?m)",
         4},
        {"activation, empty code", [](CommandTest&) { return FidAciona(nullptr, 0, 9); }, framed("(?P00009"), "(P0)",
         1},
        {"activation, values cut", [](CommandTest& t) { return FidAciona(t.text("123"), 123, 255); },
         framed("(?P1231225"), "(P123)", 1},
        {"activation, frame cut to 50", [&](CommandTest& t) { return FidAciona(t.text(long_code), 1, 2); },
         framed("(?P" + long_code + "0102").substr(0, 50), "(P?m)", 4},
        {"clock set", [](CommandTest&) { return FidSetClock(3, 9, 5); }, "(?H030905)", "(%H)", 1},
        {"clock, the controller's answer", [](CommandTest&) { return FidSetClock(3, 9, 5); }, "(?H030905)", "(&H)", 0},
        {"clock, values cut", [](CommandTest&) { return FidSetClock(123, 0, 255); }, "(?H120025)", "(%H)", 1},
    };
    // Values with more than two digits keep their first two: 123 goes out as 12 and 255 as 25. An
    // over-long code is not refused either; the finished frame is cut, to 75 characters for a mode
    // and 50 for an activation, and loses its checksum and closing parenthesis.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(Ending::reply, c.reply);
        EXPECT_EQ(c.call(*this), c.result);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    }
    // No reply of any kind is an answer.
    for (Ending e : {Ending::silence, Ending::tcp_silence, Ending::no_link, Ending::hang_up}) {
        SCOPED_TRACE(ending_name(e));
        arrange(e);
        EXPECT_EQ(FidModo(text("05"), 'B'), 0);
        arrange(e);
        EXPECT_EQ(FidAciona(text("05"), 1, 30), 0);
        arrange(e);
        EXPECT_EQ(FidSetClock(3, 9, 5), 0);
        EXPECT_EQ(sent().size(), e == Ending::no_link ? 0u : 1u);  // FidSetClock: one exchange, no retry
    }
}

// Nothing in the reply is checked. The link's own texts, such as DESCONECTADO, arrive as if they
// were a record, while serial silence gives an empty text, so the caller has to tell these apart.
// Record numbers are padded to four characters and then cut to the first four.
TEST_F(ModuleCommands, FidLeRegistroHandsTheReplyOverAsItCame) {
    const struct {
        const char* what;
        Ending ending;
        std::string reply;
        std::int32_t number;
        std::string frame, want;
    } cases[] = {
        {"record 1", Ending::reply, "(0123)", 1, "(?LR00019E)", "(0123)"},
        {"12345 asks for 1234", Ending::reply, "(r)", 12345, framed("(?LR1234"), "(r)"},
        {"-5", Ending::reply, "(r)", -5, framed("(?LR00-5"), "(r)"},
        {"longer than 255", Ending::tcp_reply, std::string(300, 'x'), 1, "(?LR00019E)", std::string(255, 'x')},
        {"serial silence", Ending::silence, "", 1, "(?LR00019E)", ""},
        {"SEM RESPOSTA", Ending::tcp_silence, "", 1, "(?LR00019E)", "SEM RESPOSTA"},
        {"DESCONECTADO", Ending::hang_up, "", 1, "(?LR00019E)", "DESCONECTADO"},
        {"FALHA ENVIO", Ending::no_link, "", 1, "", "FALHA ENVIO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c.ending, c.reply);
        // One length byte and at most 255 characters, the most a length byte can express. A
        // 300-character reply must be cut to fit, or it would run into the guard.
        unsigned char buf[256 + 16];
        std::memset(buf, 0xEE, sizeof buf);
        FidLeRegistro(buf, c.number);
        EXPECT_EQ(counted_text(buf), c.want);
        EXPECT_EQ(sent(), c.frame.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.frame});
        for (std::size_t i = 256; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE);
    }
}

TEST_F(ModuleCommands, NothingIsSentWithoutTheCallersStorage) {
    arrange(Ending::reply, "(0)");
    FidIdent(nullptr);
    FidStatus(nullptr);
    FidLeRegistro(nullptr, 1);
    EXPECT_TRUE(sent().empty());
    Library::unload();
    unsigned char rec[80];
    std::memset(rec, 0xEE, sizeof rec);
    FidIdent(reinterpret_cast<FidIdentRecord*>(rec));
    EXPECT_EQ(rec[0], 0);  // the failure form: Valid 0
    unsigned char status[33];
    FidStatus(status);
    EXPECT_EQ(counted_text(status), "SEM RESPOSTA");
    EXPECT_EQ(FidModo(text("05"), 'B'), 0);
    EXPECT_EQ(FidAciona(text("05"), 1, 2), 0);
    EXPECT_EQ(FidSetClock(1, 2, 3), 0);
    EXPECT_EQ(saveTagFid('0', '0', text(kTag + kTag), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(deleteTagFid(1, text(kTag)), 0);
    Library::load(links, clock, files);
}

// ---- random replies through every export of these families ----

using StoreAndModuleRandomReplies = CommandTest;

// Every accepted length (and its neighbours) filled with random characters,
// frame characters and bytes outside ASCII included, over TCP, where the
// reply reaches the export exactly as it arrived. No export may crash,
// write past the caller's storage or return outside its range.
TEST_F(StoreAndModuleRandomReplies, NoCrashNoOverrunResultsInRange) {
    // A fixed seed, so a failing run can be repeated. The replies are drawn in sequence: adding an
    // export, a length or a round changes every reply after it.
    std::mt19937 rng(20240705);
    const std::string alphabet = "()0123456789ABCDEFGHMLPSTabmt?&%-x \xFF";
    // Two values beyond the alphabet are possible. The first stands for a zero byte and the second
    // for 0x80, which would be awkward to write inside the string.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() + 1);
    const auto random_reply = [&](std::size_t n) {
        std::string r;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = pick(rng);
            r += k < alphabet.size() ? alphabet[k] : static_cast<char>(k == alphabet.size() ? 0 : 0x80);
        }
        // About half the replies get an opening parenthesis and about half a closing one, so that
        // many pass the first checks on the frame and get as far as the parsing.
        if (n > 0 && pick(rng) % 2) r[0] = '(';
        if (n > 1 && pick(rng) % 2) r[n - 1] = ')';
        return r;
    };
    constexpr std::size_t kGuard = 16;
    struct Storage {
        unsigned char bytes[256 + kGuard];
        void reset() { std::memset(bytes, 0xEE, sizeof bytes); }
        // Everything from the end of the export's own storage to the end of the buffer must be
        // untouched. For an export with size 0 that is the whole buffer, and for the 33 bytes of
        // FidStatus the remaining 239.
        bool guard_intact(std::size_t size) const {
            for (std::size_t i = size; i < sizeof bytes; ++i)
                if (bytes[i] != 0xEE) return false;
            return true;
        }
    } store;
    const struct {
        const char* name;
        std::size_t size;  // of the caller's storage (0: none)
        // Exports without a result return 0 here with the range 0 to 0. Where the storage can be
        // judged as well, the call returns -1 for bad contents, which falls outside the range and
        // fails the same check.
        std::function<int(CommandTest&, unsigned char*)> call;
        int low, high;  // the result's range
    } exports[] = {
        {"LeRegistro", sizeof(SaleRecord),
         [](CommandTest&, unsigned char* s) {
             LeRegistro(reinterpret_cast<SaleRecord*>(s), 1);
             return 0;
         },
         0, 0},
        {"LeRegistroFid", sizeof(FidSaleRecord),
         [](CommandTest&, unsigned char* s) {
             LeRegistroFid(reinterpret_cast<FidSaleRecord*>(s), 1);
             return 0;
         },
         0, 0},
        {"LeStRegistro", 256,
         [](CommandTest&, unsigned char* s) {
             LeStRegistro(s, 1);
             return 0;
         },
         0, 0},
        {"LeStRegistroFid", 256,
         [](CommandTest&, unsigned char* s) {
             LeStRegistroFid(s, 1);
             return 0;
         },
         0, 0},
        {"GetRegistro", 256,
         [](CommandTest&, unsigned char* s) {
             GetRegistro(s, 1);
             return 0;
         },
         0, 0},
        {"LeEvento", 256,
         [](CommandTest&, unsigned char* s) {
             LeEvento(s, 1);
             return 0;
         },
         0, 0},
        {"SetClock", 0, [](CommandTest& t, unsigned char*) { return SetClock(t.text("AUTO")); }, 0, 1},
        {"CobSetClock", 0, [](CommandTest& t, unsigned char*) { return CobSetClock(t.counted("311259")); }, 0, 1},
        {"SetIntClock", 0, [](CommandTest&, unsigned char*) { return SetIntClock(1, 2, 3); }, 0, 1},
        {"SetFullClock", 0, [](CommandTest&, unsigned char*) { return SetFullClock(1, 2, 2024, 3, 4); }, 0, 1},
        {"saveTagFid", 0,
         [](CommandTest& t, unsigned char*) {
             return saveTagFid('0', '1', t.text(kTag + kTag), nullptr, nullptr, nullptr, nullptr);
         },
         0, 999999},
        {"deleteTagFid", 0, [](CommandTest& t, unsigned char*) { return deleteTagFid(5, t.text(kTag)); }, 0, 999999},
        {"clearTagFid", 0,
         [](CommandTest&, unsigned char*) {
             clearTagFid();
             return 0;
         },
         0, 0},
        {"readTagFid", 0,
         [](CommandTest&, unsigned char*) {
             LibString v[6] = {};
             int r = readTagFid(5, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
             for (LibString& s : v) {
                 // No field of the reply is longer than the 16-character tag, so a longer text
                 // would mean a wrong cut. The texts are released in each call, whether the read
                 // succeeded or not.
                 if (libstr::read(s).size() > 16) r = -1;
                 libstr::release(s);
             }
             return r;
         },
         0, 1},
        {"ConfigFid", 0,
         [](CommandTest&, unsigned char*) {
             ConfigFid(1, 2);
             return 0;
         },
         0, 0},
        {"DesconfigFid", 0,
         [](CommandTest&, unsigned char*) {
             DesconfigFid(1, 2);
             return 0;
         },
         0, 0},
        {"FidIdent", sizeof(FidIdentRecord),
         [](CommandTest&, unsigned char* s) {
             FidIdent(reinterpret_cast<FidIdentRecord*>(s));
             const auto* rec = reinterpret_cast<FidIdentRecord*>(s);
             // The number comes from four characters, so 9999 is the highest value. Valid and
             // LowDigitsZero may hold nothing but 0 or 1, whatever the reply was.
             return rec->Valid <= 1 && rec->LowDigitsZero <= 1 && rec->Number >= 0 && rec->Number <= 9999 ? 0 : -1;
         },
         0, 0},
        {"FidStatus", 33,
         [](CommandTest&, unsigned char* s) {
             FidStatus(s);
             // A length byte above 32 would send the caller's reading past the 33 bytes, even if
             // nothing had been written there.
             return s[0] <= 32 ? 0 : -1;
         },
         0, 0},
        {"FidIncrementa", 0,
         [](CommandTest&, unsigned char*) {
             FidIncrementa();
             return 0;
         },
         0, 0},
        {"FidModo", 0, [](CommandTest& t, unsigned char*) { return FidModo(t.text("05"), 'B'); }, 0, 4},
        {"FidAciona", 0, [](CommandTest& t, unsigned char*) { return FidAciona(t.text("05"), 1, 30); }, 0, 4},
        {"FidSetClock", 0, [](CommandTest&, unsigned char*) { return FidSetClock(1, 2, 3); }, 0, 1},
        {"FidLeRegistro", 256,
         [](CommandTest&, unsigned char* s) {
             FidLeRegistro(s, 1);
             return 0;
         },
         0, 0},
    };
    // Grouped around the limits of the parsers: 3 for (0), 34 for a status, 37 for an
    // identification, 52 for a table reply and 255 for a length-prefixed text, each with its
    // neighbours. A new accepted length belongs in this list.
    const std::size_t lengths[] = {0,  1,  3,  4,  5,  24, 25, 33,  34,  35,  36,  37,  38,
                                   51, 52, 53, 73, 74, 75, 99, 100, 101, 254, 255, 256, 300};
    for (const auto& e : exports) {
        for (std::size_t n : lengths) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(e.name) + " length " + std::to_string(n));
                arrange(Ending::tcp_reply, random_reply(n));
                // Three more replies besides the first are enough for DesconfigFid, the longest of
                // the tag commands, which sends one configuration and up to three mode changes.
                for (int i = 0; i < 3; ++i) peer->reply_next(5, random_reply(n));  // for retries and second commands
                store.reset();
                const int r = e.call(*this, store.bytes);
                EXPECT_GE(r, e.low);
                EXPECT_LE(r, e.high);
                EXPECT_TRUE(store.guard_intact(e.size));
            }
        }
    }
}

}  // namespace
