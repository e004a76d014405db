// The sale buffer of the station model: the reply layouts with their
// checksums, pinned with worked examples, the presentation and the
// acknowledgement, and the misbehaviours of a presentation.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "station.h"
#include "wire_check.h"

using vsim::StationModel;
using wire::at;
using wire::check_reply;

namespace {

// The identified replies as the library decodes them: the letter after the
// "(" removed.
std::string without_letter(const std::string& r) { return "(" + r.substr(2); }

// Runs a control command and returns its lines without the final "ok"; an
// "err" fails the test.
std::vector<std::string> ctl(StationModel& m, const std::string& line) {
    const std::size_t sp = line.find(' ');
    const std::optional<std::string> answer =
        m.control(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    std::vector<std::string> lines;
    if (!answer) {
        ADD_FAILURE() << "not a station command: " << line;
        return lines;
    }
    for (std::size_t pos = 0, eol; (eol = answer->find('\n', pos)) != std::string::npos; pos = eol + 1)
        lines.push_back(answer->substr(pos, eol - pos));
    EXPECT_FALSE(lines.empty()) << line;
    if (lines.empty()) return lines;
    EXPECT_EQ(lines.back(), "ok") << line;
    lines.pop_back();
    return lines;
}

std::string ctl_err(StationModel& m, const std::string& line) {
    const std::size_t sp = line.find(' ');
    return m.control(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)).value_or("");
}

// Queues a sale and returns its reply text (the "sale ID TEXT" answer).
std::string queue(StationModel& m, const std::string& args) {
    const std::vector<std::string> lines = ctl(m, "sale " + args);
    if (lines.size() != 1) return "";
    const std::size_t sp = lines[0].find(' ', 5);
    return lines[0].substr(sp + 1);
}

const std::string kFixed =
    "nozzle=01 amount=012345 volume=001234 price=2999 code=3A seconds=3601 day=05 hour=14 "
    "minute=30 month=11 number=0042 totalizer=0012345678 status=00 tag=ABCDEF0123456789 "
    "tag2=0011223344556677 year=24";

}  // namespace

TEST(SaleLayouts, WorkedExamplesOnTheWire) {
    // The code 3A with amount 012345, volume 001234 and price 2999 is the
    // sale 123.45, 12.34 l at 2.999; 3601 seconds are the hexadecimal 0E11.
    // The short form's checksum is the sum of the hexadecimal pairs:
    // 01+23+45+00+12+34+29+99+3A+0E+11+01+05+14+30 = 0x214, so 14.
    const std::string standard =
        "0123450012342999"
        "3A"
        "0E11"
        "01"
        "05"
        "14"
        "30";
    const std::string long_fields = standard +
                                    "11"
                                    "0042"
                                    "0012345678"
                                    "00";
    struct Row {
        const char* layout;
        std::string reply;
    } rows[] = {
        {"short", "(" + standard + "14)"},
        {"long", "(" + long_fields + "9B)"},
        {"fid", "(A" + long_fields +
                    "ABCDEF0123456789"
                    "000000"
                    "5D)"},
        {"fid2", "(@" + long_fields +
                     "ABCDEF0123456789"
                     "0011223344556677"
                     "00"
                     "D5)"},
        {"paf", "(A2100000001" + standard +
                    "11"
                    "24"
                    "000001"
                    "0000000000"
                    "0000000000"
                    "00"
                    "00"
                    "00"
                    "00000000"
                    "ABCDEF0123456789"
                    "0011223344556677"
                    "00"
                    "B7)"},
    };
    for (const Row& row : rows) {
        StationModel m;
        // d1 and d2 are the nozzle's volume totals; pin them for the example.
        const std::string extra = std::string(row.layout) == "paf" ? " d1=0 d2=0" : "";
        EXPECT_EQ(queue(m, std::string(row.layout) + " " + kFixed + extra), row.reply) << row.layout;
    }
}

TEST(SaleLayouts, LengthsChecksumsAndFieldPositions) {
    struct Row {
        const char* layout;
        std::size_t length;
        bool letter;         // decoded after the letter is removed
        std::size_t nozzle;  // position of the nozzle code in the decoded text
    } rows[] = {
        {"short", 34, false, 24}, {"long", 52, false, 24}, {"fid", 75, true, 24},
        {"fid2", 87, true, 24},   {"paf", 123, false, 35},
    };
    for (const Row& row : rows) {
        // Several sales with different fields, so that the checksums vary
        // and wrap.
        for (const char* fields : {"nozzle=2F amount=999999 volume=999999 price=9999 code=4F seconds=65535",
                                   "nozzle=01 amount=000001 volume=000001 price=0001 code=0A seconds=0",
                                   "nozzle=10 code=2E tag=FFFFFFFFFFFFFFFF tag2=ZZZZZZZZZZZZZZZZ status=01"}) {
            StationModel m;
            const std::string raw = queue(m, std::string(row.layout) + " " + fields);
            ASSERT_EQ(raw.size(), row.length) << row.layout << " " << fields;
            const std::string r = row.letter ? without_letter(raw) : raw;
            EXPECT_TRUE(check_reply(r)) << row.layout << " " << r;
            EXPECT_EQ(at(r, row.nozzle, row.nozzle + 1), std::string(fields).substr(7, 2)) << row.layout << " " << r;
        }
    }
    // The identified letters, and the fields the library cuts out of the
    // decoded text: tags at 50-65 (and 66-81), the fiscal tags at 87-118 and
    // its date at 37-46.
    StationModel m;
    const std::string fid = queue(m, "fid " + kFixed);
    EXPECT_EQ(fid.substr(0, 2), "(A");
    EXPECT_EQ(at(without_letter(fid), 50, 65), "ABCDEF0123456789");
    const std::string fid2 = queue(m, "fid2 " + kFixed);
    EXPECT_EQ(fid2.substr(0, 2), "(@");
    EXPECT_EQ(at(without_letter(fid2), 66, 81), "0011223344556677");
    const std::string paf = queue(m, "paf " + kFixed + " kind=K");
    EXPECT_EQ(at(paf, 4, 4), "K");
    EXPECT_EQ(at(paf, 37, 46), "0514301124");  // day, hour, minute, month, year
    EXPECT_EQ(at(paf, 87, 118), "ABCDEF01234567890011223344556677");
    EXPECT_EQ(at(paf, 119, 120), "00");
    // Without a letter the identified reply is one character shorter and
    // still right.
    const std::string bare = queue(m, "fid letter= " + kFixed);
    EXPECT_EQ(bare.size(), 74u);
    EXPECT_TRUE(check_reply(bare));
}

TEST(SaleBuffer, ReadsPresentTheOldestUntilAcknowledged) {
    StationModel m;
    EXPECT_EQ(m.handle("(&A)"), "(0)");
    const std::string first = queue(m, "long amount=000111");
    const std::string second = queue(m, "short amount=000222");
    const std::string third = queue(m, "fid amount=000333");
    struct Step {
        const char* frame;
        std::optional<std::string> reply;
    } steps[] = {
        {"(&A)", first},        {"(&A)", first},  // a read does not move the buffer
        {"(&I)", std::nullopt}, {"(&A)", second},       {"(&I6F)", std::nullopt}, {"(&A67)", third},
        {"(&I)", std::nullopt}, {"(&A)", "(0)"},        {"(&A67)", "(0)"},        {"(&@66)", "(0)"},
        {"(&A299)", "(0)"},     {"(&I)", std::nullopt},  // on an empty buffer
    };
    for (const Step& s : steps) EXPECT_EQ(m.handle(s.frame), s.reply) << s.frame;
    EXPECT_EQ(ctl(m, "sales"),
              (std::vector<std::string>{"acks plain=3 checksummed=1 unread=0 empty=1", "taken 1 2 3"}));
}

TEST(SaleBuffer, EachReadAnswersInItsLayoutOrTheSaleAsQueued) {
    StationModel m;
    const std::string standard = queue(m, "long,fid,fid2,paf " + kFixed);
    ASSERT_EQ(standard.size(), 52u);
    const std::string reads[] = {*m.handle("(&A)"), *m.handle("(&A67)"), *m.handle("(&@66)"), *m.handle("(&A299)")};
    EXPECT_EQ(reads[0], standard);
    EXPECT_EQ(reads[1].size(), 75u);
    EXPECT_EQ(reads[2].size(), 87u);
    EXPECT_EQ(reads[3].size(), 123u);
    // The same sale in every layout: positions 2-49 of the identified
    // replies (letter removed) are the long form's.
    EXPECT_EQ(without_letter(reads[1]).substr(0, 49), standard.substr(0, 49));
    EXPECT_EQ(without_letter(reads[2]).substr(0, 49), standard.substr(0, 49));
    EXPECT_EQ(at(reads[3], 13, 42), at(standard, 2, 31));

    // A sale without the asked layout answers in its first one: a doubly
    // identified sale to a standard read, a standard one to a fiscal read.
    StationModel other;
    const std::string fid2 = queue(other, "fid2");
    EXPECT_EQ(other.handle("(&A)"), fid2);
    EXPECT_EQ(other.handle("(&A67)"), fid2);
    other.handle("(&I)");
    const std::string shortform = queue(other, "short");
    EXPECT_EQ(other.handle("(&A299)"), shortform);
    EXPECT_EQ(other.handle("(&@66)"), shortform);
}

TEST(SaleBuffer, AcknowledgementsCountWhatTheyTook) {
    StationModel m;
    queue(m, "short");
    queue(m, "short");
    m.handle("(&I)");  // took sale 1, which no read had presented
    m.handle("(&A)");
    m.handle("(&I6F)");  // took sale 2 after a read
    m.handle("(&I)");    // nothing left
    const std::vector<std::string> lines = ctl(m, "sales");
    EXPECT_EQ(lines, (std::vector<std::string>{"acks plain=2 checksummed=1 unread=1 empty=1", "taken 1 2"}));
    // Frames that are not acknowledgements take nothing.
    queue(m, "short");
    for (const char* f : {"(&I6E)", "(&Ix)", "(&I00)"}) EXPECT_EQ(m.handle(f), std::nullopt) << f;
    EXPECT_EQ(m.sales_waiting(), 1u);
}

TEST(SaleBuffer, AcknowledgementsAreAnsweredOnlyWhenAskedTo) {
    StationModel m;
    queue(m, "short");
    queue(m, "short");
    EXPECT_EQ(ctl(m, "ackreply (I)"), (std::vector<std::string>{"ackreply (I)"}));
    EXPECT_EQ(m.handle("(&I)"), "(I)");
    EXPECT_EQ(m.handle("(&I6F)"), "(I)");
    EXPECT_EQ(m.handle("(&I)"), "(I)");  // on an empty buffer too
    EXPECT_EQ(m.handle("(&I6E)"), std::nullopt);
    for (const char* bad : {"ackreply I", "ackreply (a)b)", "ackreply (", "ackreply (a) (b)"}) {
        const std::size_t sp = std::string(bad).find(' ');
        EXPECT_EQ(m.control("ackreply", bad + sp + 1).value_or("").rfind("err", 0), 0u) << bad;
    }
    EXPECT_EQ(ctl(m, "ackreply off"), (std::vector<std::string>{"ackreply off"}));
    EXPECT_EQ(m.handle("(&I)"), std::nullopt);
    ctl(m, "ackreply (I)");
    m.reset();
    EXPECT_EQ(m.handle("(&I)"), std::nullopt);
}

TEST(SaleBuffer, DefaultsMakeEverySaleDistinctAndMoveTheTotals) {
    StationModel m;
    ASSERT_EQ(m.handle("(&U010012390B)"), "(U01)");  // nozzle 01 now at 1239
    ASSERT_EQ(m.handle("(&H150930)"), "(&H)");       // the controller's clock: day 15, 09:30
    const std::uint64_t volume_before = m.volume_total(1);
    const std::uint64_t amount_before = m.amount_total(1);
    const std::string a = queue(m, "long");
    const std::string b = queue(m, "long");
    // Sale 1: 10.00 l at 1.239 (code 3A) is 12.39; sale 2: 20.00 l, 24.78.
    EXPECT_EQ(at(a, 2, 17),
              "001239"
              "001000"
              "1239");
    EXPECT_EQ(at(b, 2, 17),
              "002478"
              "002000"
              "1239");
    EXPECT_EQ(at(a, 18, 25),
              "3A"
              "00B4"
              "01");
    EXPECT_EQ(at(a, 26, 31), "150930");
    EXPECT_EQ(at(a, 34, 37), "0001");
    EXPECT_EQ(at(b, 34, 37), "0002");
    // The totalizer field is the nozzle's volume total after the sale.
    EXPECT_EQ(m.volume_total(1), volume_before + 3000);
    EXPECT_EQ(m.amount_total(1), amount_before + 1239 + 2478);
    EXPECT_EQ(at(b, 38, 47), "0000103001");  // 1000.01 + 30.00 l
    EXPECT_EQ(m.handle("(&T01L27)")->substr(0, 13), "(TL0100103001");
    // Three decimals of volume (code 3E) count in hundredths, rounded.
    const std::uint64_t before = m.volume_total(2);
    queue(m, "short nozzle=02 code=3E volume=001235");
    EXPECT_EQ(m.volume_total(2), before + 124);
    // Past ID 999 the default volumes count again from 10.00 l: six digits
    // of ID x 1000 would make sale 1000 a zero sale.
    std::string s1000;
    for (int id = 4; id <= 1000; ++id) s1000 = queue(m, "long");
    EXPECT_EQ(at(s1000, 34, 37), "1000");
    EXPECT_EQ(at(s1000, 8, 13), "001000");
    EXPECT_NE(at(s1000, 2, 13), "000000000000");
}

TEST(SaleBuffer, ZeroAndRawSales) {
    StationModel m;
    const std::string zero = queue(m, "short amount=0 volume=0");
    EXPECT_EQ(at(zero, 2, 13), "000000000000");
    EXPECT_TRUE(check_reply(zero));
    EXPECT_EQ(queue(m, "raw (X\\x29"), "(X)");
    EXPECT_EQ(m.handle("(&A)"), zero);
    m.handle("(&I)");
    for (const char* read : {"(&A)", "(&A67)", "(&@66)", "(&A299)"}) EXPECT_EQ(m.handle(read), "(X)") << read;
}

TEST(SalePresentation, MisbehavesOncePerQueuedLine) {
    StationModel m;
    const std::string sale = queue(m, "long " + kFixed);
    ASSERT_TRUE(check_reply(sale));
    struct Row {
        const char* setup;
        std::string reply;
    } rows[] = {
        {"present checksum", sale.substr(0, 49) + "9C)"},
        {"present cut 51", sale.substr(0, 50) + ")"},
        {"present trunc 20", sale.substr(0, 20)},
        {"present lengthen 2", sale.substr(0, 51) + "00)"},
        {"present layout short", "(" + at(sale, 2, 31) + "14)"},
        {"present layout fid2 checksum", ""},  // checked below
    };
    for (const Row& row : rows) {
        ctl(m, row.setup);
        const std::string got = *m.handle("(&A)");
        if (!row.reply.empty())
            EXPECT_EQ(got, row.reply) << row.setup;
        else {
            EXPECT_EQ(got.size(), 87u);
            EXPECT_FALSE(check_reply(without_letter(got)));
        }
        EXPECT_EQ(m.handle("(&A)"), sale) << row.setup << ": only one presentation";
    }
    EXPECT_FALSE(check_reply(sale.substr(0, 49) + "9C)"));

    // "(0)" is not a presentation: the fault waits for the next sale.
    StationModel empty;
    ctl(empty, "present checksum times 2");
    EXPECT_EQ(ctl(empty, "present"), (std::vector<std::string>{"present checksum", "present checksum"}));
    EXPECT_EQ(empty.handle("(&A)"), "(0)");
    const std::string s = queue(empty, "short");
    EXPECT_FALSE(check_reply(*empty.handle("(&A)")));
    EXPECT_FALSE(check_reply(*empty.handle("(&A67)")));
    EXPECT_EQ(empty.handle("(&A)"), s);
    ctl(empty, "present cut 10");
    ctl(empty, "present off");
    EXPECT_EQ(empty.handle("(&A)"), s);
}

TEST(SaleControl, RefusesMalformedSales) {
    StationModel m;
    for (const char* bad : {"sale",
                            "sale medium",
                            "sale short,bogus",
                            "sale raw",
                            "sale short amount=1234567",
                            "sale short nozzle=1X2",
                            "sale short tag=ABC",
                            "sale short seconds=65536",
                            "sale short colour=red",
                            "sale short amount",
                            "sale short kind=AB",
                            "sale short day=(1",
                            "present bogus",
                            "present cut",
                            "present cut 1",
                            "present layout raw",
                            "sales now",
                            "refuse mode",
                            "refuse colour b",
                            "refuse mode b 49"}) {
        const std::string answer = ctl_err(m, bad);
        EXPECT_EQ(answer.rfind("err ", 0), 0u) << bad << ": " << answer;
    }
    EXPECT_EQ(m.sales_waiting(), 0u);
    // A field shorter than its width is filled with zeros only when it is
    // digits; a field of full width may hold anything the test needs.
    const std::string odd = queue(m, "short amount=12 volume=00x001");
    EXPECT_EQ(at(odd, 2, 13), "00001200x001");
}

TEST(SaleControl, SalesListsTheBufferOldestFirst) {
    StationModel m;
    const std::string a = queue(m, "long,fid amount=1");
    const std::string b = queue(m, "raw (B)");
    m.handle("(&A)");
    m.handle("(&A)");
    EXPECT_EQ(ctl(m, "sales"), (std::vector<std::string>{"sale 1 long,fid reads=2 " + a, "sale 2 raw reads=0 (B)",
                                                         "acks plain=0 checksummed=0 unread=0 empty=0", "taken"}));
    ctl(m, "sales clear");
    EXPECT_EQ(ctl(m, "sales"), (std::vector<std::string>{"acks plain=0 checksummed=0 unread=0 empty=0", "taken"}));
    EXPECT_EQ(m.handle("(&A)"), "(0)");
}
