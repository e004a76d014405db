// The stored-record, event, clock and identification exports against the
// simulator over a real pty and real TCP: one path per family, the bytes
// on the wire checked by the simulator's own frame log and its state (the
// clock it was set to, the tag table, the nozzle's identification setting,
// the module's acknowledgements).
#include "sim_fixture.h"

#include <cstring>
#include <deque>
#include <thread>

#include "boundary/lib_string.h"

namespace {

using namespace simtest;

const std::string kTag = "A1B2C3D4E5F60042";

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// Every test here runs once on tcp and once on pty and expects the same results from both. sent()
// gives the frames without a link name, so one expected list serves both runs.
class RecordsSim : public LinkSimTest<RecordsSim> {
public:
    static constexpr const char* kFolder = "vn-records";
    static constexpr int kCom = 9;

protected:
    LibString text(const std::string& s) {
        bufs_.emplace_back();
        return VeltranovaConstText(&bufs_.back(), s.data(), static_cast<int>(s.size()));
    }

    // A deque keeps its elements in place while it grows at the end, so the buffers handed to
    // VeltranovaConstText stay valid when more follow. saveTagFid takes five such strings in one
    // call; a vector could move the earlier buffers.
    std::deque<VeltranovaConstTextBuf> bufs_;
};

TEST_P(RecordsSim, StoredRecordsByNumber) {
    ctl().cmd(
        "record 7 long nozzle=03 amount=012345 volume=001234 price=2999 code=3A day=05 hour=14 minute=30 "
        "month=11 totalizer=0012345678");
    ctl().cmd("record 8 fid nozzle=04");
    SaleRecord rec;
    std::memset(&rec, 0xEE, sizeof rec);
    LeRegistro(&rec, 7);
    EXPECT_EQ(rec.Valid, 1);
    // Amount carries two more decimal places than the record's digits: 012345 becomes 1234500. The
    // totalizer goes the other way, 0012345678 divided by 100 giving 123456.78.
    EXPECT_EQ(rec.Amount, 1234500);
    EXPECT_EQ(rec.Number, 7);
    EXPECT_DOUBLE_EQ(rec.Totalizer, 123456.78);
    EXPECT_EQ(rec.ChecksumOk, 1);
    EXPECT_EQ(counted(rec.Nozzle), "03");
    EXPECT_EQ(counted(rec.Time), "14:30");

    FidSaleRecord fid;
    LeRegistroFid(&fid, 8);
    EXPECT_EQ(fid.Valid, 1);
    EXPECT_EQ(fid.ChecksumOk, 1);
    EXPECT_EQ(counted(fid.Nozzle), "04");
    // Record 8 was stored without naming a tag, so the simulator supplied one that ends in the
    // record number.
    EXPECT_EQ(counted(fid.Tag), "A1B2C3D4E5F60008");

    // An empty position: the empty sale.
    LeRegistro(&rec, 9);
    EXPECT_EQ(rec.Valid, 0);
    EXPECT_EQ(counted(rec.ReplyText), "(0000000000000000000000000000000000)");

    unsigned char reply[256];
    LeStRegistro(reply, 7);
    EXPECT_EQ(counted(reply).size(), 52u);
    GetRegistro(reply, 12345);  // refused: nothing goes out
    // The number field in the command has four digits, which 12345 does not fit. The length byte
    // is zeroed, so the 52 characters of the call before no longer count.
    EXPECT_EQ(reply[0], 0);
    GetRegistro(reply, 8);
    EXPECT_EQ(counted(reply).size(), 74u);
    EXPECT_EQ(sent(5),
              (std::vector<std::string>{"(&LR00078B)", "(&LR00088C)", "(&LR00098D)", "(&LR00078B)", "(&LR00088C)"}));
    // A stored record is read, never taken out of the sale buffer.
    EXPECT_TRUE(has_line(ctl().cmd("sales"), "acks plain=0 checksummed=0"));
}

TEST_P(RecordsSim, EventsByNumber) {
    ctl().cmd("event 1 (EV0001ABC)");
    ctl().cmd("event 12345 (EV12345)");
    unsigned char reply[256];
    LeEvento(reply, 1);
    EXPECT_EQ(counted(reply), "(EV0001ABC)");
    // Unlike GetRegistro, the event read takes a five-digit number.
    LeEvento(reply, 12345);
    EXPECT_EQ(counted(reply), "(EV12345)");
    LeEvento(reply, 2);
    EXPECT_EQ(counted(reply), "(0)");
    EXPECT_EQ(sent(3).at(0), "(&LL00017F)");
}

TEST_P(RecordsSim, ControllerClockTimeThenDate) {
    EXPECT_EQ(SetIntClock(3, 9, 5), 1);
    // The time goes first, in the same frame that SetIntClock sends (day 03, hour 09, minute 05),
    // then a second frame carries the date as 03 07 24.
    EXPECT_EQ(SetFullClock(3, 7, 2024, 9, 5), 1);
    // The date went out without a wait; the next exchange drains any answer.
    unsigned char reply[256];
    LeEvento(reply, 1);
    EXPECT_EQ(counted(reply), "(0)");
    EXPECT_EQ(sent(4), (std::vector<std::string>{"(&H030905)", "(&H030905)", "(&CH0203072443)", "(&LL00017F)"}));
    const std::vector<std::string> clock = ctl().cmd("clock");
    ASSERT_FALSE(clock.empty());
    // The 20 characters compared end after the hour, so a minute that passes meanwhile does not
    // matter.
    EXPECT_EQ(clock[0].substr(0, 20), "clock 03/07/2024 09:") << clock[0];
    // A time the controller does not take (hour 25): three attempts, 0.
    ctl().cmd("clear");
    EXPECT_EQ(SetIntClock(3, 25, 5), 0);
    EXPECT_EQ(sent(3), (std::vector<std::string>(3, "(&H032505)")));
}

TEST_P(RecordsSim, TagTableSaveReadDeleteAndIdentificationPerNozzle) {
    const int saved = saveTagFid('1', '0', text(kTag), text("0001"), text("0002"), text("0003"), text("0004"));
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(has_line(ctl().cmd("tags"), "tag 1 01 " + kTag + " 0001000200030004"));
    LibString out[6] = {};
    EXPECT_EQ(readTagFid(1, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 1);
    const char* want[6] = {kTag.c_str(), "01", "0001", "0002", "0003", "0004"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(vn::libstr::read(out[i]), want[i]) << i;
    EXPECT_EQ(deleteTagFid(1, text(kTag)), 1);
    EXPECT_EQ(readTagFid(1, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 0);  // "(0)": left as they were
    EXPECT_EQ(vn::libstr::read(out[0]), kTag);
    // The failed read left the strings of the first one in place, so they are still held and are
    // released once, here.
    for (LibString& o : out) vn::libstr::release(o);
    // Saved again after the delete, so that clearTagFid has an entry to remove; the bare "ok"
    // below means an empty table.
    saveTagFid('0', '0', text(kTag), text("0001"), text("0002"), text("0003"), text("0004"));
    clearTagFid();
    EXPECT_EQ(ctl().cmd("tags"), std::vector<std::string>{"ok"});

    // Identification on for nozzle 1 * 4 + 2 - 1 = 5, then off, which frees it.
    ctl().cmd("nozzle 5 mode=B");
    ConfigFid(1, 2);
    // The nozzle is queried over the control connection, not the link, so the simulator needs time
    // to take the command off the link first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(has_line(ctl().cmd("nozzle 5"), "nozzle 5 05 state=L mode=B"));
    EXPECT_NE(ctl().cmd("nozzle 5")[0].find("ident=05FE"), std::string::npos);
    ctl().cmd("clear");
    DesconfigFid(1, 2);
    const std::vector<std::string> f = sent(2);
    // Switching off takes two frames: the identification command for 1 and 2, then nozzle 05 set
    // to mode L, which replaces the B set earlier.
    EXPECT_EQ(f, (std::vector<std::string>{"(?CI010200004E)", "(&M05L24)"}));  // acknowledged at once
    const std::string nozzle5 = ctl().cmd("nozzle 5")[0];
    EXPECT_NE(nozzle5.find("mode=L"), std::string::npos) << nozzle5;
    EXPECT_NE(nozzle5.find("ident=0000"), std::string::npos) << nozzle5;
}

TEST_P(RecordsSim, ModuleCommands) {
    ctl().cmd("ident " + kTag + " pairs=P1P2P3P4P5 number=1200");
    ctl().cmd("module status=STATUS0123456789ABCDEFGHIJKLMNOP");
    FidIdentRecord id;
    std::memset(&id, 0xEE, sizeof id);
    FidIdent(&id);
    EXPECT_EQ(id.Valid, 1);
    EXPECT_EQ(counted(id.Tag), kTag);
    EXPECT_EQ(counted(id.Pair3), "P3");
    EXPECT_EQ(id.Number, 1200);
    EXPECT_EQ(id.LowDigitsZero, 1);
    EXPECT_EQ(counted(id.ReplyText).size(), 37u);
    FidIncrementa();
    FidIdent(&id);  // the identification was taken: "(0)"
    // Valid stays 1 for "(0)", so it does not tell whether an identification is waiting; ReplyText
    // does.
    EXPECT_EQ(id.Valid, 1);
    EXPECT_EQ(counted(id.ReplyText), "(0)");
    EXPECT_TRUE(has_line(ctl().cmd("module"), "module status=STATUS0123456789ABCDEFGHIJKLMNOP "));
    EXPECT_NE(ctl().cmd("module")[0].find("acks=1"), std::string::npos);

    // 32 characters and the length byte in front of them.
    unsigned char status[33];
    FidStatus(status);
    EXPECT_EQ(counted(status), "STATUS0123456789ABCDEFGHIJKLMNOP");

    EXPECT_EQ(FidModo(text("05"), 'B'), 1);
    ctl().cmd("refuse fidmode b");
    EXPECT_EQ(FidModo(text("05"), 'B'), 3);
    EXPECT_EQ(FidAciona(text("5"), 1, 30), 1);
    EXPECT_EQ(FidSetClock(3, 9, 5), 1);
    ctl().cmd("record 1 long");
    unsigned char reply[256];
    FidLeRegistro(reply, 1);
    EXPECT_EQ(counted(reply).size(), 52u);
    // Nine calls, nine frames: f[2] is the second FidIdent and f[5] the refused FidModo, each a
    // repeat of a frame that is checked.
    const std::vector<std::string> f = sent(9);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], "(?A80)");
    EXPECT_EQ(f[1], "(?I88)");
    EXPECT_EQ(f[3], "(?S92)");
    EXPECT_EQ(f[4], "(?M05B33)");
    // The nozzle "5" is padded to 05 and followed by 01 and 30; B8 is the low byte of the
    // character sum 0x1B8.
    EXPECT_EQ(f[6], "(?P050130B8)");
    EXPECT_EQ(f[7], "(?H030905)");
    EXPECT_EQ(f[8], "(?LR00019E)");
    EXPECT_NE(ctl().cmd("module")[0].find("clock=03/"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, RecordsSim, ::testing::Values("tcp", "pty"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
