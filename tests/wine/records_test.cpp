// The stored-record, event, clock and identification exports in the DLL: a
// sample of every flavour on COM and TCP against the simulator. Records are
// read as bytes at their documented offsets, guard bytes after every caller
// buffer stay untouched, every call goes through the stack check, and the
// simulator's frame log and state show what went over the link.
#include <cstring>

#include "harness.h"

using wt::arg;
using wt::call;
using wt::lib_text;
using wt::Sim;

namespace {

// n bytes of caller storage, then guard bytes; all 0xEE at first.
class Storage {
public:
    // The vector is never resized after this, so the address a() hands out stays good for as long
    // as the object lives. A record of 144 bytes gets 24 guard bytes at offsets 144 to 167.
    explicit Storage(std::size_t n) : n_(n), b_(n + 24, 0xEE) {}
    std::uint32_t a() { return arg(b_.data()); }
    const unsigned char* p() const { return b_.data(); }
    bool guard_intact() const {
        for (std::size_t i = n_; i < b_.size(); ++i)
            if (b_[i] != 0xEE) return false;
        return true;
    }
    // Covers the storage and the guard together, so a test that expects no write at all needs no
    // separate guard check.
    bool untouched() const {
        for (unsigned char c : b_)
            if (c != 0xEE) return false;
        return true;
    }
    // Reads a counted string: the length byte at off, then that many characters. The field must
    // have been written first, since an unwritten 0xEE would be taken as a length of 238.
    std::string text(std::size_t off) const {
        return std::string(b_.begin() + off + 1, b_.begin() + off + 1 + b_[off]);
    }
    template <class T>
    T at(std::size_t off) const {
        // Copied out byte by byte because the storage is plain bytes and a field is not an object
        // of type T that could be read in place.
        T v;
        std::memcpy(&v, b_.data() + off, sizeof v);
        return v;
    }
    unsigned char operator[](std::size_t off) const { return b_[off]; }

private:
    std::size_t n_;
    std::vector<unsigned char> b_;
};

// A counted string of capacity 255 holding s, as a caller passes one in.
std::vector<unsigned char> counted_in(const std::string& s) {
    std::vector<unsigned char> c(256, 0);
    // The length has to fit in this one byte, so s may hold at most 255 characters, which is also
    // all the room behind it.
    c[0] = static_cast<unsigned char>(s.size());
    std::memcpy(c.data() + 1, s.data(), s.size());
    return c;
}

// A call through an ordinal, with the stack check.
std::uint32_t call_ordinal(int ordinal, std::vector<std::uint32_t> args) {
    // Starts away from zero, so the balance check below fails if the call never stores a result
    // here.
    int delta = 12345;
    const std::uint32_t r = vn_call_stdcall(wt::fn(ordinal), static_cast<int>(args.size()), args.data(), &delta);
    EXPECT_EQ(delta, 0) << "ordinal " << ordinal << " left the stack unbalanced";
    return r;
}

const std::string kTag = "A1B2C3D4E5F60042";

class WineRecords : public wt::LinkTest {
protected:
    static bool line_with(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_P(WineRecords, StoredRecordsAndEventsAtTheirOffsets) {
    // The fields are given as the raw digits of the controller's record; the checks below show
    // where the library puts the decimal point in each.
    Sim::get().cmd(
        "record 7 long nozzle=03 amount=012345 volume=001234 price=2999 code=3A seconds=3601 hour=14 "
        "minute=30 totalizer=0012345678");
    Sim::get().cmd("record 8 fid nozzle=04");
    Sim::get().cmd("event 1 (EV0001)");

    Storage rec(144);
    call("LeRegistro", {rec.a(), 7});
    EXPECT_EQ(rec[0], 1);
    // A 64-bit integer with four implied decimals: the digits 012345 mean 123.45, stored as 123.45
    // * 10000 = 1234500.
    EXPECT_EQ(rec.at<long long>(8), 1234500);
    EXPECT_DOUBLE_EQ(rec.at<double>(16), 12.34);
    // The same scaling, but the price has three decimals: 2999 is 2.999, stored as 29990.
    EXPECT_EQ(rec.at<long long>(24), 29990);
    // 3601 seconds are one hour and one second.
    EXPECT_EQ(rec.text(32), "01:00:01");
    EXPECT_EQ(rec.text(41), "03");
    EXPECT_EQ(rec.text(55), "14:30");
    EXPECT_EQ(rec.text(61).size(), 52u);
    EXPECT_EQ(rec.at<int>(120), 7);
    EXPECT_DOUBLE_EQ(rec.at<double>(128), 123456.78);
    EXPECT_EQ(rec[136], 1);
    EXPECT_EQ(rec[137], 1);
    EXPECT_TRUE(rec.guard_intact());

    Storage fid(176);
    call("LeRegistroFid", {fid.a(), 8});
    EXPECT_EQ(fid[0], 1);
    EXPECT_EQ(fid.text(41), "04");
    // The identified record's raw text is 74 characters against 52, so the fields behind it lie
    // further on than in LeRegistro's record: the record number is at 140 instead of 120.
    EXPECT_EQ(fid.text(61).size(), 74u);
    EXPECT_EQ(fid.at<int>(140), 8);
    EXPECT_EQ(fid[153], 1);
    EXPECT_EQ(fid.text(154), "A1B2C3D4E5F60008");
    EXPECT_TRUE(fid.guard_intact());

    Storage st(256), stfid(256), get(256), refused(256), event(256);
    call("LeStRegistro", {st.a(), 7});
    EXPECT_EQ(st.text(0), rec.text(61));
    call("LeStRegistroFid", {stfid.a(), 8});
    EXPECT_EQ(stfid.text(0).size(), 74u);
    call("GetRegistro", {refused.a(), 12345});  // outside 0-9999: nothing sent, the empty text
    EXPECT_EQ(refused[0], 0);
    call("GetRegistro", {get.a(), 8});
    EXPECT_EQ(get.text(0), stfid.text(0));
    call("LeEvento", {event.a(), 1});
    EXPECT_EQ(event.text(0), "(EV0001)");
    for (const Storage* s : {&st, &stfid, &get, &refused, &event}) EXPECT_TRUE(s->guard_intact());
    // Seven calls but six frames, as the refused 12345 sends none. The last two digits are the low
    // byte of the sum of the characters after the bracket: for &LR0007 the sum is 0x18B, hence 8B.
    EXPECT_EQ(sent(6), (std::vector<std::string>{"(&LR00078B)", "(&LR00088C)", "(&LR00078B)", "(&LR00088C)",
                                                 "(&LR00088C)", "(&LL00017F)"}));
}

// No record arrives: LeRegistro leaves all 144 bytes as they were, the
// identified read writes its empty record, the text reads say so.
TEST_P(WineRecords, NoRecordWhenTheControllerIsSilent) {
    Sim::get().cmd("silent on");
    Storage rec(144), fid(176), st(256), get(256);
    call("LeRegistro", {rec.a(), 1});
    EXPECT_TRUE(rec.untouched());
    call("LeRegistroFid", {fid.a(), 1});
    EXPECT_EQ(fid[0], 0);
    EXPECT_EQ(fid.text(61), "(0000000000000000000000000000000000)");
    EXPECT_EQ(fid.text(154), "0000000000000000");
    EXPECT_TRUE(fid.guard_intact());
    call("LeStRegistro", {st.a(), 1});
    // Unlike GetRegistro below, this read gives the same text on both links.
    EXPECT_EQ(st.text(0), "FALHA");
    call("GetRegistro", {get.a(), 1});
    EXPECT_EQ(get.text(0), tcp() ? "SEM RESPOSTA" : "");
}

TEST_P(WineRecords, ControllerClockEveryFlavour) {
    wt::Text automatic("auto");
    SYSTEMTIME before;
    GetLocalTime(&before);
    EXPECT_EQ(call("SetClock", {automatic.a()}), 1u);
    SYSTEMTIME after;
    GetLocalTime(&after);
    const std::vector<unsigned char> cob = counted_in("311259");
    EXPECT_EQ(call("CobSetClock", {arg(cob.data())}), 1u);
    // Calling by ordinal reaches each of the two entries on its own. 0x105 in the second call has
    // the low byte 5, so both must send the same frame.
    EXPECT_EQ(call_ordinal(87, {3, 9, 5}), 1u);       // SetIntClock
    EXPECT_EQ(call_ordinal(117, {3, 9, 0x105}), 1u);  // SetIntClock again: only the low byte counts
    EXPECT_EQ(call("SetFullClock", {3, 7, 2024, 9, 5}), 1u);
    const std::vector<std::string> f = sent(6);
    // Five calls give six frames, because SetFullClock sends the day and time first and then the
    // date. The assertion also protects the indexing of f below.
    ASSERT_EQ(f.size(), 6u);
    const auto hhmm = [](const SYSTEMTIME& t) {
        char b[16];
        std::snprintf(b, sizeof b, "(&H%02u%02u%02u)", t.wDay, t.wHour, t.wMinute);
        return std::string(b);
    };
    // The minute may turn during the call, so the time read before it and the time read after it
    // are both accepted.
    EXPECT_TRUE(f[0] == hhmm(before) || f[0] == hhmm(after)) << f[0];
    EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()),
              (std::vector<std::string>{"(&H311259)", "(&H030905)", "(&H030905)", "(&H030905)", "(&CH0203072443)"}));
    // The last digit of the minute is left open, so a clock that has moved on from 09:05 to 09:06
    // still matches.
    EXPECT_TRUE(line_with(Sim::get().cmd("clock"), "clock 03/07/2024 09:0"));
    // Refused three times: 0, no date.
    Sim::get().cmd("clear");
    // Hour 25 is not stopped in the library: the frame goes out three times, and without an
    // acceptance the date frame is never sent.
    EXPECT_EQ(call("SetFullClock", {3, 7, 2024, 25, 5}), 0u);
    EXPECT_EQ(sent(3), (std::vector<std::string>(3, "(&H032505)")));
}

TEST_P(WineRecords, TagTableAndIdentificationPerNozzle) {
    wt::Text tag(kTag), f1("0001"), f2("0002"), f3("0003"), f4("0004"), short_tag(kTag.substr(1));
    EXPECT_EQ(call("saveTagFid", {'1', '0', tag.a(), f1.a(), f2.a(), f3.a(), f4.a()}), 1u);
    EXPECT_EQ(call("saveTagFid", {'1', '0', short_tag.a(), f1.a(), f2.a(), f3.a(), f4.a()}), 0u);  // 40: not sent
    // The null pointer is the empty text, so the variables hold nothing to be released when the
    // call replaces them.
    LibString out[6] = {};
    EXPECT_EQ(
        call("readTagFid", {1, arg(&out[0]), arg(&out[1]), arg(&out[2]), arg(&out[3]), arg(&out[4]), arg(&out[5])}),
        1u);
    const char* want[6] = {kTag.c_str(), "01", "0001", "0002", "0003", "0004"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lib_text(out[i]), want[i]) << i;
    EXPECT_EQ(call("deleteTagFid", {1, tag.a()}), 1u);
    call("clearTagFid");
    // Mode B is set first so that the mode=L seen later must come from DesconfigFid.
    Sim::get().cmd("nozzle 5 mode=B");
    call("ConfigFid", {1, 2});
    // Save, read, delete and clear make four frames and ConfigFid the fifth; the save with the
    // short tag adds none.
    ASSERT_EQ(Sim::get().frames(5).size(), 5u);  // its frame has reached the module (no answer is awaited)
    EXPECT_TRUE(line_with(Sim::get().cmd("nozzle 5"), "ident=05FE"));
    call("DesconfigFid", {1, 2});
    const std::vector<std::string> nozzle5 = Sim::get().cmd("nozzle 5");
    EXPECT_TRUE(line_with(nozzle5, "mode=L") && line_with(nozzle5, "ident=0000"));
    const std::vector<std::string> f = sent(7);
    // DesconfigFid adds two frames: the zeroed identification, f[5], and the mode change, f[6].
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0], "(?F01G" + kTag + "0001000200030004C7)");
    EXPECT_EQ(f[1], "(?LF000001F2)");
    EXPECT_EQ(f[3], "(?F00L0000000000000000000000010000000032)");
    EXPECT_EQ(f[4], "(?CI010205FE7E)");
    EXPECT_EQ(f[5], "(?CI010200004E)");
    EXPECT_EQ(f[6], "(&M05L24)");
}

TEST_P(WineRecords, ModuleCommandsAndFidIdentRecordAtItsOffsets) {
    Sim::get().cmd("ident " + kTag + " pairs=P1P2P3P4P5 number=1200");
    Sim::get().cmd("module status=STATUS0123456789ABCDEFGHIJKLMNOP");
    Sim::get().cmd("record 1 long");
    Storage id(80);
    call("FidIdent", {id.a()});
    EXPECT_EQ(id[0], 1);
    EXPECT_EQ(id.text(1), kTag);
    EXPECT_EQ(id.text(18), "P1");
    EXPECT_EQ(id.text(21), "P2");
    EXPECT_EQ(id.text(24), "P3");
    EXPECT_EQ(id.text(27), "P4");
    EXPECT_EQ(id.text(30), "P5");
    EXPECT_EQ(id.at<int>(36), 1200);
    EXPECT_EQ(id[40], 1);
    EXPECT_EQ(id.text(41).size(), 37u);
    // P5 ends at offset 32 and the number starts at 36; the 37-character text ends at 78. The
    // storage began as 0xEE, so a single one of these four bytes left unwritten would make the
    // result nonzero.
    EXPECT_EQ(id[33] | id[34] | id[35] | id[79], 0);  // written whole: the reserved bytes too
    EXPECT_TRUE(id.guard_intact());
    call("FidIncrementa");
    Storage none(80);
    call("FidIdent", {none.a()});
    // Byte 0 is 1 here too, so it does not tell whether a tag is waiting; the text "0" does.
    EXPECT_EQ(none[0], 1);
    EXPECT_EQ(none.text(1), "0");
    EXPECT_EQ(none.text(41), "(0)");

    // Exactly the length byte and 32 characters, so even one byte written after the text would hit
    // the guard.
    Storage status(33);
    call("FidStatus", {status.a()});
    EXPECT_EQ(status.text(0), "STATUS0123456789ABCDEFGHIJKLMNOP");
    EXPECT_TRUE(status.guard_intact());

    wt::Text code("05"), short_code("5");
    EXPECT_EQ(call("FidModo", {code.a(), 'B'}), 1u);
    Sim::get().cmd("refuse fidaction m");
    // The code "5" goes out padded as 05, and the refusal m comes back as 4. The command appears
    // once in the frames below, so it is not repeated after the refusal.
    EXPECT_EQ(call("FidAciona", {short_code.a(), 1, 30}), 4u);
    EXPECT_EQ(call("FidSetClock", {3, 9, 5}), 1u);
    Storage rec(256);
    call("FidLeRegistro", {rec.a(), 1});
    EXPECT_EQ(rec.text(0).size(), 52u);
    EXPECT_TRUE(rec.guard_intact());
    EXPECT_EQ(sent(8), (std::vector<std::string>{"(?A80)", "(?I88)", "(?A80)", "(?S92)", "(?M05B33)", "(?P050130B8)",
                                                 "(?H030905)", "(?LR00019E)"}));
    // One acknowledgement for the one FidIncrementa; the two FidIdent reads add none.
    EXPECT_TRUE(line_with(Sim::get().cmd("module"), "acks=1"));
}

// Every test above runs once per value. Where the links differ, as in the silent GetRegistro, the
// test asks tcp().
INSTANTIATE_TEST_SUITE_P(Links, WineRecords, ::testing::Values("com", "tcp"));

}  // namespace
