// The sale exports in the DLL: a sample of every flavour on COM and TCP
// against the simulator's sale buffer. Records are read as bytes at their
// documented offsets (not through the header's structs), guard bytes after
// every caller buffer stay untouched, and the simulator's frame log shows
// whether each read was acknowledged.
#include "harness.h"

#include <cstdlib>
#include <cstring>

using wt::arg;
using wt::call;
using wt::lib_text;
using wt::Sim;

namespace {

// A caller buffer of n bytes followed by guard bytes, all 0xEE at first.
struct Buffer {
    explicit Buffer(std::size_t n) : size(n), bytes(n + 32, 0xEE) {}
    std::size_t size;
    std::vector<unsigned char> bytes;
    std::uint32_t a() { return arg(bytes.data()); }
    unsigned char* p() { return bytes.data(); }
    bool guard_intact() const {
        for (std::size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    std::string counted(std::size_t off) const {
        return std::string(bytes.begin() + off + 1, bytes.begin() + off + 1 + bytes[off]);
    }
    template <class T>
    T at(std::size_t off) const {
        T v;
        std::memcpy(&v, bytes.data() + off, sizeof v);
        return v;
    }
};

// A day some days from today (yesterday: -1), as the sale's day and month,
// and the date the library must give it: a sale of yesterday keeps
// yesterday's year, and so does one dated by a controller clock two days
// ahead.
struct DayFromToday {
    explicit DayFromToday(int days) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::snprintf(year, sizeof year, "%04u", now.wYear);
        FILETIME ft;
        SystemTimeToFileTime(&now, &ft);
        ULARGE_INTEGER u;
        u.LowPart = ft.dwLowDateTime;
        u.HighPart = ft.dwHighDateTime;
        u.QuadPart += static_cast<unsigned long long>(static_cast<long long>(days) * 24 * 3600 * 10000000);
        ft.dwLowDateTime = u.LowPart;
        ft.dwHighDateTime = u.HighPart;
        SYSTEMTIME y;
        FileTimeToSystemTime(&ft, &y);
        char b[16];
        std::snprintf(b, sizeof b, "%02u", y.wDay);
        day = b;
        std::snprintf(b, sizeof b, "%02u", y.wMonth);
        month = b;
        std::snprintf(b, sizeof b, "%02u/%02u/%04u", y.wDay, y.wMonth, y.wYear);
        date = b;
    }
    std::string day, month, date;
    char year[8];  // today's
};

class WineSales : public wt::LinkTest {
protected:
    void queue(const std::string& sale) { Sim::get().cmd("sale " + sale); }
    static std::string fields(const std::string& day, const std::string& month) {
        return "nozzle=01 amount=012345 volume=001234 price=2999 code=3A seconds=3601 day=" + day +
               " hour=14 minute=30 month=" + month + " number=0042 totalizer=0012345678";
    }
    std::string fields() const { return fields(y.day, y.month); }
    DayFromToday y{-1};
};

TEST_P(WineSales, SaleRecordAtItsOffsetsAndAcknowledged) {
    queue("long " + fields());
    Buffer rec(144);
    call("LeAbastecimento", {rec.a()});
    EXPECT_EQ(rec.at<unsigned char>(0), 1);
    EXPECT_EQ(rec.at<long long>(8), 1234500);
    EXPECT_DOUBLE_EQ(rec.at<double>(16), 12.34);
    EXPECT_EQ(rec.at<long long>(24), 29990);
    EXPECT_EQ(rec.counted(32), "01:00:01");
    EXPECT_EQ(rec.counted(41), "01");
    EXPECT_EQ(rec.counted(44), y.date);
    EXPECT_EQ(rec.counted(55), "14:30");
    EXPECT_EQ(rec.counted(61).size(), 52u);
    EXPECT_EQ(rec.at<int>(120), 42);
    EXPECT_DOUBLE_EQ(rec.at<double>(128), 123456.78);
    EXPECT_EQ(rec.at<unsigned char>(136), 1);
    EXPECT_EQ(rec.at<unsigned char>(137), 1);
    EXPECT_TRUE(rec.guard_intact());
    // The buffer is empty now: the empty sale, nothing acknowledged.
    Buffer empty(144);
    call("LeAbastecimento", {empty.a()});
    EXPECT_EQ(empty.at<unsigned char>(0), 0);
    EXPECT_EQ(empty.counted(61), "(0000000000000000000000000000000000)");
    EXPECT_EQ(sent(3), (std::vector<std::string>{"(&A)", "(&I)", "(&A)"}));
}

// Month 00 is kept as it stands; a sale two days ahead of the computer's
// clock keeps its month and year, in the long and the short form.
TEST_P(WineSales, TheSaleDateIsTheRepliesOrTheNearestDateThatMatches) {
    const DayFromToday ahead{2};
    queue("long " + fields("15", "00"));
    queue("long " + fields(ahead.day, ahead.month));
    queue("short " + fields(ahead.day, ahead.month));
    queue("fid " + fields("15", "00"));
    Buffer a(144), b(144), c(144);
    call("LeAbastecimento", {a.a()});
    call("LeAbastecimento", {b.a()});
    call("LeAbastecimento", {c.a()});
    EXPECT_EQ(a.counted(44), std::string("15/00/") + ahead.year);
    EXPECT_EQ(b.counted(44), ahead.date);
    EXPECT_EQ(c.counted(44), ahead.date);
    Buffer stfid(163);
    call("CobLeStructIDSt", {stfid.a()});
    EXPECT_EQ(stfid.counted(33), std::string("15/00/") + ahead.year);
    EXPECT_TRUE(a.guard_intact() && b.guard_intact() && c.guard_intact() && stfid.guard_intact());
}

TEST_P(WineSales, FixReadThenIncrementaAndTheVbRecord) {
    queue("short " + fields());
    queue("long " + fields());
    Buffer a(144), b(144);
    call("LeAbFix", {a.a()});
    call("LeAbFix", {b.a()});
    EXPECT_EQ(std::memcmp(a.p(), b.p(), 144), 0);  // the same sale, still presented
    call("Incrementa");
    Buffer vb(64);
    std::memset(vb.p(), 0, 64);
    call("VBLeAbastecimento", {vb.a()});
    EXPECT_EQ(vb.at<int>(0), 42);
    EXPECT_EQ(vb.at<unsigned char>(4), 1);
    EXPECT_DOUBLE_EQ(vb.at<double>(16), 123.45);
    EXPECT_DOUBLE_EQ(vb.at<double>(32), 2.999);
    EXPECT_EQ(lib_text(vb.at<const char*>(40)), "01:00:01");
    EXPECT_EQ(lib_text(vb.at<const char*>(44)), "01");
    EXPECT_EQ(lib_text(vb.at<const char*>(48)), y.date);
    EXPECT_EQ(lib_text(vb.at<const char*>(56)).size(), 52u);
    EXPECT_TRUE(vb.guard_intact());
    EXPECT_EQ(sent(5), (std::vector<std::string>{"(&A)", "(&A)", "(&I)", "(&A)", "(&I)"}));
}

TEST_P(WineSales, IdentifiedFiscalAndTextRecords) {
    queue("fid " + fields());
    queue("paf " + fields());
    queue("long " + fields());
    Buffer fid(176);
    call("LeAbastecimentoFid", {fid.a()});
    EXPECT_EQ(fid.at<unsigned char>(0), 1);
    EXPECT_EQ(fid.counted(61).size(), 74u);  // the letter removed
    EXPECT_EQ(fid.at<int>(140), 42);
    EXPECT_EQ(fid.at<unsigned char>(153), 1);
    EXPECT_EQ(fid.counted(154), "A1B2C3D4E5F60001");
    EXPECT_TRUE(fid.guard_intact());
    Buffer paf(232);
    call("LeAbastecimentoPAF1", {paf.a()});
    EXPECT_EQ(paf.at<unsigned char>(0), 1);
    EXPECT_EQ(paf.counted(76), "14:30");
    EXPECT_EQ(paf.counted(82).size(), 87u);
    EXPECT_EQ(paf.at<unsigned char>(193), 1);
    EXPECT_TRUE(paf.guard_intact());
    Buffer st(126);
    call("LeStructSt", {st.a()});
    EXPECT_EQ(st.counted(0), "1");
    EXPECT_EQ(st.counted(2), "012345");
    EXPECT_EQ(st.counted(21), "01:00:01");
    EXPECT_EQ(st.counted(33), y.date);
    EXPECT_EQ(st.counted(111), "0012345678");
    EXPECT_EQ(st.counted(124), "1");
    EXPECT_TRUE(st.guard_intact());
    EXPECT_EQ(sent(6), (std::vector<std::string>{"(&A67)", "(&I6F)", "(&A299)", "(&I)", "(&A)", "(&I)"}));
}

TEST_P(WineSales, CobRecordsAcknowledgeWhatTheyAccept) {
    queue("fid " + fields());
    Buffer stfid(163);
    call("CobLeStructIDSt", {stfid.a()});
    EXPECT_EQ(stfid.counted(0), "1");
    EXPECT_EQ(stfid.counted(30), "01");
    EXPECT_EQ(stfid.counted(142), "A1B2C3D4E5F60001");
    EXPECT_EQ(stfid.counted(161), "1");
    EXPECT_TRUE(stfid.guard_intact());
    Buffer st(126);
    call("CobLeStructSt", {st.a()});  // nothing presented: the zero contents
    EXPECT_EQ(st.counted(30), "00");
    Buffer stpaf(270);
    call("CobLeStructStPAF", {stpaf.a()});
    EXPECT_EQ(stpaf.counted(0), "0");
    EXPECT_EQ(stpaf.bytes[2], 0xEE);  // only the first field changes
    EXPECT_TRUE(stpaf.guard_intact());
    EXPECT_EQ(sent(4), (std::vector<std::string>{"(&A67)", "(&I6F)", "(&A)", "(&A299)"}));
}

TEST_P(WineSales, BindingFlavours) {
    queue("long " + fields());
    LibString var = nullptr;
    EXPECT_EQ(call("VB_ReadSale", {arg(&var)}), 1u);
    EXPECT_EQ(lib_text(var).size(), 52u);
    const char* pb = reinterpret_cast<const char*>(call("PB_ReadSale"));
    EXPECT_EQ(std::string(pb), lib_text(var));
    Buffer get(256);
    call("GetAbastecimento", {get.a()});
    EXPECT_EQ(get.counted(0), lib_text(var));
    Buffer ab(256);
    call("LeStringAb", {ab.a(), 0, 0});  // three arguments off the stack
    EXPECT_EQ(ab.counted(0), lib_text(var));
    Buffer part(256);
    call("LePart", {part.a(), 'L'});
    EXPECT_EQ(part.counted(0), "01-001234");
    EXPECT_EQ(call("VB_NextSale"), 1u);
    EXPECT_EQ(call("VB_ReadSale", {arg(&var)}), 2u);
    EXPECT_EQ(lib_text(var), "(0)");
    queue("long " + fields());
    Buffer red(256);
    call("LeStReduzida", {red.a()});
    EXPECT_EQ(red.counted(0), "010012340012345678");
    EXPECT_TRUE(get.guard_intact() && ab.guard_intact() && part.guard_intact() && red.guard_intact());
    EXPECT_EQ(sent(9),
              (std::vector<std::string>{"(&A)", "(&A)", "(&A)", "(&A)", "(&A)", "(&I)", "(&A)", "(&A)", "(&I)"}));
    char buffer[8] = "zzzzzzz";
    char* p = buffer;
    call("VB_ReadSale2", {arg(&p)});
    EXPECT_STREQ(buffer, "123");
    EXPECT_STREQ(reinterpret_cast<const char*>(call("VB_ReadSale3", {arg("abc")})), "abc ok");
}

INSTANTIATE_TEST_SUITE_P(Links, WineSales, ::testing::Values("com", "tcp"));

// Returned texts are per thread: each thread's text stays intact until its
// own next call, whatever other threads do meanwhile.
TEST(WineReturnedTexts, EachThreadKeepsItsTextUntilItsOwnNextCall) {
    struct Ctx {
        const char* input;
        bool intact = true;
    } a{"first"}, b{"second"};
    auto worker = [](LPVOID p) WINAPI -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        auto fn = reinterpret_cast<const char*(__stdcall*)(const char*)>(wt::fn("VB_ReadSale3"));
        const std::string want = std::string(c->input) + " ok";
        for (int i = 0; i < 2000; ++i) {
            const char* r = fn(c->input);
            Sleep(0);
            if (want != r) c->intact = false;
        }
        return 0;
    };
    HANDLE t[2] = {CreateThread(nullptr, 0, worker, &a, 0, nullptr), CreateThread(nullptr, 0, worker, &b, 0, nullptr)};
    WaitForMultipleObjects(2, t, TRUE, 60000);
    CloseHandle(t[0]);
    CloseHandle(t[1]);
    EXPECT_TRUE(a.intact);
    EXPECT_TRUE(b.intact);
}

// A worker thread that reads and ends with no call after it: the text it
// handed on is still there for the thread that reads it, until the next
// call into the library.
TEST(WineReturnedTexts, AnEndedThreadsLastTextOutlivesIt) {
    struct Ctx {
        std::string input;
        const char* text = nullptr;
    };
    auto worker = [](LPVOID p) WINAPI -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        auto fn = reinterpret_cast<const char*(__stdcall*)(const char*)>(wt::fn("VB_ReadSale3"));
        c->text = fn(c->input.c_str());
        return 0;
    };
    for (const std::size_t size : {std::size_t{3}, std::size_t{64 * 1024}}) {
        Ctx c{std::string(size, 'q')};
        HANDLE t = CreateThread(nullptr, 0, worker, &c, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
        CloseHandle(t);
        ASSERT_NE(c.text, nullptr);
        // Memory given back would be handed out again now: blocks of the
        // sizes the text took, filled.
        std::vector<void*> blocks;
        for (std::size_t n : {std::size_t{16}, std::size_t{24}, std::size_t{32}, size + 4, size + 8})
            for (int i = 0; i < 64; ++i) {
                blocks.push_back(std::malloc(n));
                std::memset(blocks.back(), 'Z', n);
            }
        const std::string got(c.text);
        EXPECT_TRUE(got == c.input + " ok") << size << " characters sent; read back: " << got.substr(0, 16) << "...";
        for (void* b : blocks) std::free(b);
    }
}

// A thread's returned text is given back after the thread ends, at the next
// call from any thread: thousands of short-lived threads, each leaving a
// large text behind, do not make the process grow.
TEST(WineReturnedTexts, AThreadsTextIsFreedWhenTheThreadEnds) {
    auto worker = [](LPVOID) WINAPI -> DWORD {
        static const std::string big(64 * 1024, 'x');
        auto fn = reinterpret_cast<const char*(__stdcall*)(const char*)>(wt::fn("VB_ReadSale3"));
        return fn(big.c_str()) ? 0 : 1;
    };
    auto run_threads = [&](int n) {
        for (int i = 0; i < n; ++i) {
            HANDLE t = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    };
    auto private_bytes = [] { return static_cast<double>(wt::private_bytes()); };
    run_threads(200);  // warm-up: the heap settles
    const double before = private_bytes();
    ASSERT_GT(before, 0.0);
    run_threads(3000);
    const double grown = private_bytes() - before;
    // 3000 texts of 64 KB kept would be about 190 MB.
    EXPECT_LT(grown, 8.0 * 1024 * 1024) << "grew by " << grown / 1024 << " KB";
}

}  // namespace
