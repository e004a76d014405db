// Exactly once, as a rule over what the database holds and what the
// station lists: each case is a way a station or a restart could make the
// collector store a sale twice, skip one, or overwrite one.
#include <gtest/gtest.h>

#include "reconcile.h"

using namespace vn::collect;

namespace {

Sale sale(std::int64_t seq, const char* ack = "sent") {
    Sale s;
    s.seq = seq;
    s.stored_at = "2026-12-25T15:30:0" + std::to_string(seq % 10) + ".000000Z";
    s.volume = std::to_string(seq) + ".00";
    s.reply = "(reply " + std::to_string(seq) + ")";
    s.acknowledged = ack;
    return s;
}

std::vector<std::int64_t> seqs(const std::vector<Sale>& v) {
    std::vector<std::int64_t> out;
    for (const Sale& s : v) out.push_back(s.seq);
    return out;
}

}  // namespace

TEST(Reconcile, AnOverlappingReadStoresOnlyWhatIsNew) {
    // Killed after the commit, before the reader knew: the next read lists
    // the collected sales again.
    const Plan p = reconcile(5, 5, {sale(5)}, {sale(5), sale(6), sale(7)});
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{6, 7}));
    EXPECT_TRUE(p.updates.empty());
}

TEST(Reconcile, LiveSalesAlreadyCollectedAreNotStoredAgain) {
    const Plan p = reconcile(7, std::nullopt, {sale(6), sale(7)}, {sale(6), sale(7), sale(8)});
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{8}));
}

TEST(Reconcile, GapsTheStationLeftAreNotSalesMissing) {
    const Plan p = reconcile(5, 5, {sale(5)}, {sale(5), sale(9), sale(12)});
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{9, 12}));
}

TEST(Reconcile, ALaterAcknowledgementUpdatesTheCollectedSale) {
    const Plan p = reconcile(6, 5, {sale(5, "no"), sale(6, "unsure")}, {sale(5, "sent"), sale(6, "unsure")});
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.updates), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(p.inserts.empty());
}

TEST(Reconcile, AReplacedJournalIsAnAlarmNeverAnOverwrite) {
    struct Case {
        const char* name;
        std::int64_t cursor;
        std::optional<std::int64_t> anchor;
        std::vector<Sale> collected, page;
        std::int64_t seq;
        const char* detail;
    };
    Sale other5 = sale(5);
    other5.stored_at = "2027-01-01T00:00:00.000000Z";
    Sale other_volume = sale(5);
    other_volume.volume = "99.00";
    const Case cases[] = {
        {"a shorter journal lists nothing after the cursor",
         5,
         5,
         {sale(5)},
         {},
         5,
         "no longer has sale 5 (collected up to 5); it lists no sale after 4"},
        {"a shorter journal's next sale is past the anchor", 5, 5, {sale(5)}, {sale(6)}, 5, "its next sale is 6"},
        {"a new journal with the same numbers",
         5,
         5,
         {sale(5)},
         {other5, sale(6)},
         5,
         "differs from the one collected (stored_at)"},
        {"a sale's figure changed", 5, 5, {sale(5)}, {other_volume}, 5, "differs from the one collected (volume)"},
        {"live events of a new journal",
         7,
         std::nullopt,
         {sale(6), sale(7)},
         {other5, sale(6)},
         5,
         "appeared below the cursor 7"},
        {"a collected sale vanished from the middle",
         7,
         5,
         {sale(5), sale(6), sale(7)},
         {sale(5), sale(7)},
         6,
         "no longer has sale 6"},
    };
    for (const Case& c : cases) {
        const Plan p = reconcile(c.cursor, c.anchor, c.collected, c.page);
        ASSERT_EQ(p.kind, Plan::Kind::alarm) << c.name;
        EXPECT_EQ(p.alarm.kind, "journal_replaced") << c.name;
        EXPECT_EQ(p.alarm.seq, c.seq) << c.name;
        EXPECT_NE(p.alarm.detail.find(c.detail), std::string::npos) << c.name << ": " << p.alarm.detail;
        EXPECT_TRUE(p.inserts.empty() && p.updates.empty()) << c.name;
    }
}

TEST(Reconcile, ADatabaseThatMovedUnderTheReaderIsLoadedAgain) {
    // The anchor the reader had is gone (another collector, a restore):
    // nothing is decided on it.
    EXPECT_EQ(reconcile(5, 5, {}, {sale(5), sale(6)}).kind, Plan::Kind::stale);
    // A row above the cursor: the cursor and the rows disagree.
    EXPECT_EQ(reconcile(5, std::nullopt, {sale(6)}, {sale(6)}).kind, Plan::Kind::stale);
}

TEST(Reconcile, TheFirstReadOfAStationStoresEverything) {
    const Plan p = reconcile(0, std::nullopt, {}, {sale(1), sale(2)});
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{1, 2}));
}
