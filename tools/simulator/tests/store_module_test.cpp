// The record store, the events and the clock of the controller, and the
// identification module, pinned with the controller's frames.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "station.h"
#include "wire_check.h"

using vsim::StationModel;
using wire::at;
using wire::check_reply;
using wire::cs;

namespace {

std::string run(StationModel& m, const std::string& line) {
    const std::size_t sp = line.find(' ');
    return m.control(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)).value_or("none");
}

// The REPLY of a "sale ID REPLY" or "record N REPLY" answer.
std::string reply_of(const std::string& answer) {
    const std::size_t first = answer.find(' '), second = answer.find(' ', first + 1);
    return answer.substr(second + 1, answer.find('\n') - second - 1);
}

struct Step {
    std::string frame;
    std::optional<std::string> reply;
};

}  // namespace

TEST(RecordStore, SalesAreStoredUnderTheirNumber) {
    StationModel m;
    ASSERT_EQ(cs("(&LR0001"), "(&LR000185)");
    const std::string standard = reply_of(run(m, "sale long nozzle=03"));
    const std::string fid = reply_of(run(m, "sale fid nozzle=04 tag=ABCDEF0123456789"));
    EXPECT_EQ(m.handle("(&LR000185)"), standard);
    // The identified record: the identified layout without its letter, 74
    // characters, checked after the "(".
    const std::string record = *m.handle(cs("(&LR0002"));
    EXPECT_EQ(record.size(), 74u);
    EXPECT_EQ(record, "(" + fid.substr(2));
    EXPECT_TRUE(check_reply(record));
    EXPECT_EQ(at(record, 50, 65), "ABCDEF0123456789");
    // Reading records takes no sale from the buffer.
    EXPECT_EQ(m.sales_waiting(), 2u);
    // The module reads the same store.
    EXPECT_EQ(m.handle(cs("(?LR0001")), standard);
    ASSERT_EQ(cs("(?LR0001"), "(?LR00019E)");
}

TEST(RecordStore, EmptyPositionsAndControl) {
    StationModel m;
    // An empty position: a long form of zeros, nozzle 00 at 24-25.
    const std::string empty = *m.handle(cs("(&LR0000"));
    EXPECT_EQ(empty, "(" + std::string(50, '0') + ")");
    EXPECT_EQ(at(empty, 24, 25), "00");
    EXPECT_TRUE(check_reply(empty));
    const std::string set = run(m, "record 9999 long nozzle=07 amount=001500 volume=000500 status=01");
    ASSERT_EQ(set.substr(0, 10), "record 999");
    const std::string r = *m.handle(cs("(&LR9999"));
    EXPECT_EQ(r.size(), 52u);
    EXPECT_TRUE(check_reply(r));
    EXPECT_EQ(at(r, 2, 13), "001500000500");
    EXPECT_EQ(at(r, 24, 25), "07");
    EXPECT_EQ(at(r, 34, 37), "9999");  // the record's number
    EXPECT_EQ(at(r, 48, 49), "01");
    EXPECT_EQ(m.volume_total(7), 700007u);  // a record moves no totals
    run(m, "record 12 raw (RAW)");
    EXPECT_EQ(m.handle(cs("(&LR0012")), "(RAW)");
    EXPECT_EQ(run(m, "records"), "record 12 raw (RAW)\nrecord 9999 long " + r + "\nok\n");
    run(m, "record 12 clear");
    EXPECT_EQ(m.handle(cs("(&LR0012")), empty);
    // Record numbers the library forms from negative numbers are not ours.
    EXPECT_EQ(m.handle(cs("(&LR00-5")), std::nullopt);
    EXPECT_EQ(m.handle(cs("(&LR001")), std::nullopt);
    for (const char* bad : {"record", "record 10000 long", "record 1 medium", "record 1 raw", "record 1 long tag=x"})
        EXPECT_EQ(run(m, bad).rfind("err ", 0), 0u) << bad;
}

TEST(Events, AnswerWhatWasSetByTheNumberText) {
    StationModel m;
    ASSERT_EQ(cs("(&LL0001"), "(&LL00017F)");
    EXPECT_EQ(m.handle("(&LL00017F)"), "(0)");
    run(m, "event 1 (L0001 door open)");
    run(m, "event 12345 (L12345)");
    run(m, "event 00-5 (L-5)");
    EXPECT_EQ(m.handle("(&LL00017F)"), "(L0001 door open)");
    EXPECT_EQ(m.handle(cs("(&LL12345")), "(L12345)");
    EXPECT_EQ(m.handle(cs("(&LL00-5")), "(L-5)");
    EXPECT_EQ(run(m, "events"), "event 00-5 (L-5)\nevent 0001 (L0001 door open)\nevent 12345 (L12345)\nok\n");
    run(m, "event 1 clear");
    EXPECT_EQ(m.handle("(&LL00017F)"), "(0)");
}

TEST(ControllerClock, TimeAndDateCommandsStampTheSales) {
    StationModel m;
    ASSERT_EQ(cs("(&CH02030724"), "(&CH0203072443)");
    const Step steps[] = {
        {"(&H030905)", "(&H)"},       {"(&CH0203072443)", std::nullopt},
        {"(&H)", std::nullopt},        // an empty payload is not a time
        {"(&H321259)", std::nullopt},  // day 32
        {"(&H312459)", std::nullopt},  // hour 24
        {"(&H03090)", std::nullopt},
    };
    for (const Step& s : steps) EXPECT_EQ(m.handle(s.frame), s.reply) << s.frame;
    EXPECT_EQ(m.clock_text(), "03/07/2024 09:05");
    EXPECT_EQ(run(m, "clock 31/12/2024 23:59"), "clock 31/12/2024 23:59\nok\n");
    const std::string paf = reply_of(run(m, "sale paf"));
    EXPECT_EQ(at(paf, 37, 46), "3123591224");  // day, hour, minute, month, year
    EXPECT_EQ(run(m, "clock 32/12/2024 23:59").rfind("err ", 0), 0u);
}

TEST(TagTable, SaveReadDeleteClear) {
    StationModel m;
    const std::string tag = "0123456789ABCDEF", data = "0001000200030004";
    const std::string save = cs("(?F01G" + tag + data);
    ASSERT_EQ(save.size(), 41u);
    const std::string saved = *m.handle(save);
    EXPECT_EQ(saved.size(), 52u);
    EXPECT_EQ(at(saved, 1, 9), "(FG000001");
    EXPECT_TRUE(check_reply(saved));
    // The same tag again keeps its position; another takes the next one.
    EXPECT_EQ(at(*m.handle(cs("(?F01G" + tag + "9999000200030004")), 1, 9), "(FG000001");
    EXPECT_EQ(at(*m.handle(cs("(?F10GFEDCBA9876543210" + data)), 1, 9), "(FG000002");
    // The read reply: tag at 16-31, the four fields at 32-47, the address
    // field at 48-49.
    const std::string read = *m.handle(cs("(?LF000001"));
    ASSERT_EQ(read.size(), 52u);
    EXPECT_TRUE(check_reply(read));
    EXPECT_EQ(at(read, 16, 31), tag);
    EXPECT_EQ(at(read, 32, 47), "9999000200030004");
    EXPECT_EQ(at(read, 48, 49), "01");
    EXPECT_EQ(m.handle(cs("(?LF000003")), "(0)");
    EXPECT_EQ(run(m, "tags"), "tag 1 01 " + tag + " 9999000200030004\ntag 2 10 FEDCBA9876543210 " + data + "\nok\n");
    // Delete: the position number of the entry at 4-9, 000000 for a tag
    // that is not there.
    const std::string del = cs("(?FFFA" + tag + "00" + "000001" + "00000000");
    ASSERT_EQ(del.size(), 41u);
    EXPECT_EQ(at(*m.handle(del), 1, 9), "(FA000001");
    EXPECT_EQ(at(*m.handle(del), 1, 9), "(FA000000");
    EXPECT_EQ(m.handle(cs("(?LF000001")), "(0)");
    // The fixed clear frame empties the table and is answered.
    ASSERT_EQ(cs("(?F00L00000000000000000000000100000000"), "(?F00L0000000000000000000000010000000032)");
    EXPECT_EQ(m.handle("(?F00L0000000000000000000000010000000032)").value_or("").size(), 52u);
    EXPECT_EQ(run(m, "tags"), "ok\n");
    // Frames of another length are not the table's.
    EXPECT_EQ(m.handle(cs("(?F01G" + tag + "000100020003000")), std::nullopt);
}

TEST(IdentificationModule, IdentifyStatusModesActivationClock) {
    StationModel m;
    const Step frames[] = {
        {"(?A80)", "(0)"},      {"(?M05B33)", "(M05)"}, {"(?P050130B8)", "(P05)"},
        {"(?H030905)", "(%H)"}, {"(?H)", std::nullopt}, {"(?I88)", std::nullopt},
    };
    for (const Step& s : frames) EXPECT_EQ(m.handle(s.frame), s.reply) << s.frame;
    ASSERT_EQ(cs("(?A"), "(?A80)");
    ASSERT_EQ(cs("(?S"), "(?S92)");
    ASSERT_EQ(cs("(?I"), "(?I88)");
    ASSERT_EQ(cs("(?M05B"), "(?M05B33)");
    ASSERT_EQ(cs("(?P050130"), "(?P050130B8)");

    // Identifications: 37 characters, tag 3-18, pairs 19-28, number 29-32.
    run(m, "ident 0123456789ABCDEF pairs=0102030405 number=1200");
    run(m, "ident FEDCBA9876543210");
    const std::string id = *m.handle("(?A80)");
    ASSERT_EQ(id.size(), 37u);
    EXPECT_TRUE(check_reply(id));
    EXPECT_EQ(at(id, 3, 18), "0123456789ABCDEF");
    EXPECT_EQ(at(id, 19, 28), "0102030405");
    EXPECT_EQ(at(id, 29, 32), "1200");
    EXPECT_EQ(m.handle("(?A80)"), id);  // until the module's acknowledgement
    m.handle("(?I88)");
    EXPECT_EQ(at(*m.handle("(?A80)"), 3, 18), "FEDCBA9876543210");
    m.handle("(?I88)");
    EXPECT_EQ(m.handle("(?A80)"), "(0)");

    // The status text is characters 3-34 of the reply.
    const std::string status = "STATUS-TEXT-OF-32-CHARACTERS-ABC";
    run(m, "module status=" + status);
    const std::string st = *m.handle("(?S92)");
    EXPECT_EQ(at(st, 3, 34), status);
    EXPECT_TRUE(check_reply(st));

    // Refusals of the module's commands.
    run(m, "refuse fidmode b");
    run(m, "refuse fidaction t");
    EXPECT_EQ(m.handle("(?M05B33)"), "(M?b)");
    EXPECT_EQ(m.handle("(?P050130B8)"), "(P?t)");
    // Codes as the library passes them: any length.
    EXPECT_EQ(m.handle(cs("(?M123A")), "(M123)");
    const std::string module = run(m, "module");
    EXPECT_NE(module.find("clock=03/"), std::string::npos) << module;
    EXPECT_NE(module.find(" acks=3\n"), std::string::npos) << module;
    EXPECT_NE(module.find("mode 05 B\nmode 123 A\naction 05 0130\n"), std::string::npos) << module;
}

TEST(IdentificationModule, IdentifiedPresetConfigAndDisplay) {
    StationModel m;
    // The identified preset: tag, switches C/F and S/N, six value digits,
    // two number digits, eight zeros; 43 characters with a 16-character tag.
    const std::string preset =
        cs("(?F01P0123456789ABCDEFCS00005007"
           "00000000");
    ASSERT_EQ(preset.size(), 43u);
    EXPECT_EQ(m.handle(preset), "(F01)");
    EXPECT_EQ(m.nozzle(1).preset, "000050");
    EXPECT_EQ(m.nozzle(1).preset_tag, "0123456789ABCDEF:CS:07");
    // A shorter tag goes at its own length.
    EXPECT_EQ(m.handle(cs("(?F02PABCDEFGHIJFN0000-512"
                          "00000000")),
              "(F02)");
    EXPECT_EQ(m.nozzle(2).preset, "0000-5");
    EXPECT_EQ(m.nozzle(2).preset_tag, "ABCDEFGHIJ:FN:12");
    EXPECT_EQ(m.handle(cs("(?F01P0123456789ABCDEFXS00005007"
                          "00000000")),
              std::nullopt);

    // Identification on for first number 1, second 2: nozzle 1*4+2-1 = 5.
    EXPECT_EQ(m.handle(cs("(?CI010205FE")), std::nullopt);
    EXPECT_EQ(m.nozzle(5).ident, "05FE");
    EXPECT_EQ(m.handle(cs("(?CI0"
                          "10"
                          "0"
                          "0"
                          "0000")),
              std::nullopt);  // 10 and 0: nozzle 39
    EXPECT_EQ(m.nozzle(39).ident, "0000");

    // The identified display: the (&V) groups, each with the nozzle's
    // preset tag.
    run(m, "nozzle 1 state=A display=1500");
    ASSERT_EQ(cs("(?V"), "(?V95)");
    EXPECT_EQ(m.handle("(?V95)"),
              "(01001500"
              "0123456789ABCDEF)");
    EXPECT_EQ(m.handle("(&V)"), "(01001500)");
}
