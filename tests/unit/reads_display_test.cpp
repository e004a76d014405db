// The display reads on scripted links: the frame every export sends with
// its time-out and trace name, the groups of a reply decoded into both
// records or the empty display, the raw flavours cut to their capacity, the
// caller's storage with guard bytes after it, and random replies of every
// accepted length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.h"
#include "reads_fixture.h"

using namespace readtest;

namespace {

// Each exchange is set up by stage(), which closes both links and clears the wires, so it has to
// run again before every export call whose reply matters. The tests then compare the caller's
// storage with an expected record or text, and check the bytes behind it for overruns.
class DisplayReads : public Reads {};

// ---- every export: its frame, time-out and trace name ----

TEST_F(DisplayReads, EveryExportSendsItsFrameWithItsTimeOutAndTraceName) {
    // Large enough for the biggest use below: STVisualizacao works from offset 300 and may fill
    // 256 bytes there, up to byte 556.
    Storage<1100> buf;
    Storage<sizeof(VBOnLine)> vb;
    // VBLeVisualizacao replaces the texts it finds, so the LibStrings must start as null pointers;
    // the 0xEE fill would be taken for pointers to free.
    vb.clear();
    // VBLeVisualizacao is traced under the name LeVisualizacao, and STVisualizacao waits 800 ms
    // where the others wait 1000.
    const ExportCase cases[] = {
        {[&] { LeVisualizacao(buf.as<DisplayRecord>()); }, "(&V)", 1000, "LeVisualizacao"},
        {[&] { VBLeVisualizacao(vb.as<VBOnLine>()); }, "(&V)", 1000, "LeVisualizacao"},
        {[&] { STVisualizacao(buf.data(), buf.data() + 300, 255); }, "(&V)", 800, "STVisualizacao"},
        {[&] { CobLeVis(buf.data()); }, "(&V)", 1000, "CobLeVis"},
        {[&] { GetVisualizacao(buf.data()); }, "(&V)", 1000, "GetVisualizacao"},
        {[&] { GetVisualizacaoId(buf.data()); }, "(?V95)", 1000, "GetVisualizacaoId"},
    };
    expect_each_sends_its_frame(cases);
    // Even the silent exchange leaves texts in the record, and the caller has to release them.
    for (LibString& t : vb.as<VBOnLine>()->Codes) libstr::release(t);
}

// Null storage from the caller:
// nothing goes on the link, nothing is written, the failure value returns.
TEST_F(DisplayReads, NothingIsSentWithoutTheCallersStorage) {
    Storage<300> buf;
    const struct {
        const char* what;
        std::function<int()> call;
        int failure;
    } cases[] = {
        {"LeVisualizacao", [] { return LeVisualizacao(nullptr), 0; }, 0},
        {"VBLeVisualizacao", [] { return VBLeVisualizacao(nullptr), 0; }, 0},
        {"STVisualizacao, no destination", [&] { return STVisualizacao(nullptr, buf.data(), 5), 0; }, 0},
        {"STVisualizacao, no work buffer", [&] { return STVisualizacao(buf.data(), nullptr, 5), 0; }, 0},
        {"CobLeVis", [] { return CobLeVis(nullptr), 0; }, 0},
        {"GetVisualizacao", [] { return GetVisualizacao(nullptr), 0; }, 0},
        {"GetVisualizacaoId", [] { return GetVisualizacaoId(nullptr), 0; }, 0},
    };
    for (const auto& c : cases) {
        // A reply is staged although none should be fetched: if a command did go out, there would
        // be something to write into the storage.
        stage(Via::serial, "(S" + std::string(48, 'L') + ")");
        buf.fill();
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_TRUE(com->written.empty()) << c.what;
        EXPECT_TRUE(buf.guards_intact() && buf.bytes[0] == kGuard && buf.bytes[299] == kGuard) << c.what;
    }
}

// ---- display ----

using Entries = std::vector<std::pair<std::string, double>>;

// Sets all 528 bytes, 48 doubles of 8 and 48 codes of 3 (a length byte and two characters), so the
// result can be compared with memcmp. Positions without an entry get "00" and 0.0, and entries
// past the 48th are dropped.
DisplayRecord display_of(const Entries& entries) {
    DisplayRecord d;
    for (std::size_t i = 0; i < 48; ++i) {
        const bool set = i < entries.size();
        d.Values[i] = set ? entries[i].second : 0.0;
        d.Codes[i][0] = 2;
        std::memcpy(d.Codes[i] + 1, set ? entries[i].first.data() : "00", 2);
    }
    return d;
}

// Two hexadecimal digits for the nozzle and six decimal ones for the value: group(10, 250) gives
// "0A000250". A nozzle over 255 or a value over 999999 would widen the group and shift those after
// it.
std::string group(int nozzle, int hundredths) {
    char g[16];
    std::snprintf(g, sizeof g, "%02X%06d", nozzle, hundredths);
    return g;
}

TEST_F(DisplayReads, DisplayRepliesDecodeIntoBothRecordsOrGiveTheEmptyDisplay) {
    // The first k positions fuelling, position i showing i / 4.
    const auto fuelling = [](int k) {
        std::string reply = "(";
        for (int i = 1; i <= k; ++i) reply += group(i, i * 25);
        return reply + ")";
    };
    // The expected entries for fuelling(k): position 10 is sent as "0A000250" and must come back
    // as "0A" with 2.5. Quarters are exact in binary, so the values can be compared without a
    // tolerance.
    const auto shown = [](int k) {
        Entries e;
        for (int i = 1; i <= k; ++i) e.emplace_back(protocol::hex2(static_cast<unsigned>(i)), i * 0.25);
        return e;
    };
    // A display reply has 2 + 8 * k characters with k from 1 to 48, hence 386 at most. 49 groups
    // give the empty display and not the first 48, and one bad group discards the good one before
    // it.
    const struct {
        const char* what;
        Via via;
        std::string reply;
        Entries entries;
    } cases[] = {
        {"two groups",
         Via::serial,
         "(01001500"
         "02000250)",
         {{"01", 15.0}, {"02", 2.5}}},
        {"entries follow the reply, not the nozzle numbers",
         Via::tcp,
         "(07000025"
         "03123450)",
         {{"07", 0.25}, {"03", 1234.5}}},
        {"25 groups, 202 characters", Via::tcp, fuelling(25), shown(25)},
        {"every position fuelling, 386 characters", Via::serial, fuelling(48), shown(48)},
        {"more groups than positions", Via::tcp, fuelling(49), {}},
        {"()", Via::serial, "()", {}},
        {"17 characters", Via::serial, "(010015000200025)", {}},
        {"not starting with (", Via::tcp, "X01001500)", {}},
        {"one group that is not a number empties all",
         Via::serial,
         "(01001500"
         "02AB0250)",
         {}},
        {"serial silence", Via::serial_silent, "", {}},
        {"SEM RESPOSTA", Via::tcp_silent, "", {}},
        {"FALHA ENVIO", Via::no_link, "", {}},
    };
    // Taken before the loop, while vb lives across all cases, so a call that failed to free the 48
    // texts of the case before would raise the count.
    const std::size_t live = libstr::live_count();
    Storage<sizeof(VBOnLine)> vb;
    vb.clear();  // empty texts
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DisplayRecord expected = display_of(c.entries);
        // Fresh storage full of 0xEE for each case, so a byte the export leaves unwritten shows up
        // in the memcmp.
        Storage<528> rec;
        stage(c.via, c.reply);
        LeVisualizacao(rec.as<DisplayRecord>());
        EXPECT_EQ(std::memcmp(rec.data(), &expected, sizeof expected), 0);  // all 528 bytes
        EXPECT_TRUE(rec.guards_intact());

        // The first export has used up the reply, so the same exchange is staged again for the
        // second.
        stage(c.via, c.reply);
        VBLeVisualizacao(vb.as<VBOnLine>());
        const VBOnLine& on = *vb.as<VBOnLine>();
        for (std::size_t i = 0; i < 48; ++i) {
            EXPECT_EQ(libstr::read(on.Codes[i]), counted(expected.Codes[i])) << i;
            EXPECT_EQ(on.Values[i], expected.Values[i]) << i;
        }
        EXPECT_TRUE(vb.guards_intact());
        // Each call replaces the 48 texts of the one before.
        EXPECT_EQ(libstr::live_count(), live + 48);
    }
    for (LibString& t : vb.as<VBOnLine>()->Codes) libstr::release(t);
    EXPECT_EQ(libstr::live_count(), live);
}

TEST_F(DisplayReads, RawDisplayFlavoursHandOverTheReplyCutToTheirCapacity) {
    // 300 characters, longer than both capacities below, so this case shows the cut at 250 and at
    // 255.
    const std::string long_reply = "(" + std::string(298, '1') + ")";
    const struct {
        Via via;
        std::string reply;
        std::string as_written;
    } cases[] = {
        {Via::tcp, long_reply, long_reply},
        {Via::serial, "(01001500)", "(01001500)"},
        {Via::tcp_silent, "", "SEM RESPOSTA"},
        {Via::no_link, "", "FALHA ENVIO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as_written.substr(0, 20));
        const struct {
            void (*read)(u8*);
            std::size_t capacity;
            const char* frame;
        } flavours[] = {{&CobLeVis, 250, "(&V)"}, {&GetVisualizacao, 255, "(&V)"}, {&GetVisualizacaoId, 255, "(?V95)"}};
        for (const auto& f : flavours) {
            Storage<256> out;
            stage(c.via, c.reply);
            f.read(out.data());
            EXPECT_EQ(counted(out.data()), c.as_written.substr(0, f.capacity)) << f.capacity;
            // The byte right after the text must be untouched. With a capacity of 255 and the long
            // reply that is index 256, already the first guard byte.
            EXPECT_EQ(out.data()[1 + std::min(c.as_written.size(), f.capacity)], kGuard);
            EXPECT_TRUE(out.guards_intact());
            // Without a link no frame goes out, so there is nothing to compare.
            if (c.via != Via::no_link) {
                EXPECT_EQ(written(), std::vector<std::string>{f.frame});
            }
        }
        // STVisualizacao: cut to n into the work buffer, copied into the destination.
        for (u8 n : {u8{0}, u8{5}, u8{255}}) {
            Storage<256> dest;
            Storage<256> work;
            stage(c.via, c.reply);
            STVisualizacao(dest.data(), work.data(), n);
            EXPECT_EQ(counted(work.data()), c.as_written.substr(0, n)) << int{n};
            EXPECT_EQ(counted(dest.data()), c.as_written.substr(0, n)) << int{n};
            const std::size_t used = 1 + std::min<std::size_t>(c.as_written.size(), n);
            EXPECT_EQ(work.data()[used], kGuard) << int{n};  // nothing past the text, nor past n + 1 bytes
            EXPECT_EQ(dest.data()[used], kGuard) << int{n};
            EXPECT_TRUE(dest.guards_intact() && work.guards_intact());
        }
    }
}

// ---- random replies ----

// Every export of the family against replies of random characters
// at each length it accepts (and at random lengths): whatever comes, the
// caller's storage is written within its bounds and the result is one the
// flavour can give.
TEST_F(DisplayReads, RandomRepliesStayInsideTheCallersStorageAndGiveTheFlavoursValues) {
    // The generator has a fixed seed, so a failing round comes back on the next run. rng is a
    // reference to it: a draw added here changes the replies of the rounds that follow.
    RandomReplies random;
    std::mt19937& rng = random.rng;

    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        {
            // 0 to 50 groups, so the empty frame and replies with more groups than positions turn
            // up as well.
            const std::size_t groups = rng() % 51;
            const std::string r = random.reply_of(random.length_of({2 + 8 * groups}), "(");
            const std::size_t n = r.size();
            // True when the shape allows decoding, which does not mean that the groups are
            // numbers. The checks below therefore demand the empty entry only where no group can
            // have filled it.
            const bool framed = n >= 10 && n <= 2 + 8 * 48 && (n - 2) % 8 == 0 && r[0] == '(';
            Storage<528> rec;
            stage(Via::tcp, r);
            LeVisualizacao(rec.as<DisplayRecord>());
            const DisplayRecord& d = *rec.as<DisplayRecord>();
            for (std::size_t i = 0; i < 48; ++i) {
                EXPECT_TRUE(std::isfinite(d.Values[i]));
                EXPECT_EQ(d.Codes[i][0], 2);
                // A framed reply of 26 characters holds 3 groups, so positions 3 to 47 must be
                // empty: code "00" and value "0.00", joined to "000.00".
                if (!framed || i >= (n - 2) / 8) {
                    EXPECT_EQ(counted(d.Codes[i]) + value_text(d.Values[i]), "000.00");
                }
            }
            EXPECT_TRUE(rec.guards_intact());
            Storage<sizeof(VBOnLine)> vb;
            vb.clear();
            stage(Via::tcp, r);
            VBLeVisualizacao(vb.as<VBOnLine>());
            for (std::size_t i = 0; i < 48; ++i) {
                // The record decoded from the same reply serves as the expected value, so both
                // flavours must agree even where the random groups are not numbers.
                EXPECT_EQ(libstr::read(vb.as<VBOnLine>()->Codes[i]), counted(d.Codes[i]));
                EXPECT_EQ(vb.as<VBOnLine>()->Values[i], d.Values[i]);
                libstr::release(vb.as<VBOnLine>()->Codes[i]);
            }
            EXPECT_TRUE(vb.guards_intact());
            // An empty reply on TCP counts as silence, and the raw flavours then hand over the
            // word instead.
            const std::string as_written = r.empty() ? "SEM RESPOSTA" : r;
            const u8 cut = static_cast<u8>(rng() % 256);
            Storage<256> dest, work;
            stage(Via::tcp, r);
            STVisualizacao(dest.data(), work.data(), cut);
            EXPECT_EQ(counted(dest.data()), as_written.substr(0, cut));
            EXPECT_EQ(work.data()[1 + std::min<std::size_t>(as_written.size(), cut)], kGuard);
            EXPECT_TRUE(dest.guards_intact() && work.guards_intact());
            // Exactly a length byte and 250 characters, so one character too many would land on a
            // guard byte.
            Storage<251> cob;
            stage(Via::tcp, r);
            CobLeVis(cob.data());
            EXPECT_EQ(counted(cob.data()), as_written.substr(0, 250));
            EXPECT_TRUE(cob.guards_intact());
            for (auto* read : {&GetVisualizacao, &GetVisualizacaoId}) {
                Storage<256> out;
                stage(Via::tcp, r);
                read(out.data());
                EXPECT_EQ(counted(out.data()), as_written.substr(0, 255));
                EXPECT_TRUE(out.guards_intact());
            }
        }
    }
}

}  // namespace
