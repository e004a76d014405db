// Exactly once, as a rule over what the database holds and what the
// station lists: each case is a way a station or a restart could make the
// collector store a sale twice, skip one, or overwrite one.
#include <gtest/gtest.h>

#include "reconcile.h"

using namespace vn::collect;

namespace {

// The database's time in these cases.
const std::string kNow = "2027-01-04T12:00:00.000000Z";

// Builds the same sale for the same number, so two calls with equal arguments compare as unchanged
// and a difference in a case comes from what the case itself sets.
Sale sale(std::int64_t seq, const char* ack = "sent") {
    Sale s;
    s.seq = seq;
    // The remainder keeps the seconds to one digit and the time at its fixed width: sale 12 gets
    // second 02, not 012.
    s.stored_at = "2026-12-25T15:30:0" + std::to_string(seq % 10) + ".000000Z";
    s.volume = std::to_string(seq) + ".00";
    s.reply = "(reply " + std::to_string(seq) + ")";
    s.acknowledged = ack;
    return s;
}

// Keeps the order of the list, so comparing against a literal checks the order of the planned rows
// as well as their numbers.
std::vector<std::int64_t> seqs(const std::vector<Sale>& v) {
    std::vector<std::int64_t> out;
    for (const Sale& s : v) out.push_back(s.seq);
    return out;
}

}  // namespace

// Cursor and anchor are both 5, and the page starts with the anchor itself. Finding sale 5
// unchanged shows that the journal is still the collected one, and only 6 and 7, above the cursor,
// are inserted.
TEST(Reconcile, AnOverlappingReadStoresOnlyWhatIsNew) {
    // Killed after the commit, before the reader knew: the next read lists
    // the collected sales again.
    const Plan p = reconcile(5, 5, {sale(5)}, {sale(5), sale(6), sale(7)}, kNow);
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{6, 7}));
    EXPECT_TRUE(p.updates.empty());
}

// Without an anchor the page does not have to start at a given sale. Sales 6 and 7 are matched
// against their rows by number, and only 8 is above the cursor 7.
TEST(Reconcile, LiveSalesAlreadyCollectedAreNotStoredAgain) {
    const Plan p = reconcile(7, std::nullopt, {sale(6), sale(7)}, {sale(6), sale(7), sale(8)}, kNow);
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{8}));
}

// Numbers 6 to 8 and 10 to 11 are absent above the cursor, where nothing was collected, so the
// plan still applies. An absent number that has a row raises an alarm instead, as the replaced
// journal cases show with sale 6.
TEST(Reconcile, GapsTheStationLeftAreNotSalesMissing) {
    const Plan p = reconcile(5, 5, {sale(5)}, {sale(5), sale(9), sale(12)}, kNow);
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{9, 12}));
}

// The anchor 5 lies below the cursor 6, so the page covers both collected sales again. Sale 5 went
// from "no" to "sent" and is updated; sale 6 is "unsure" on both sides and is left alone.
TEST(Reconcile, ALaterAcknowledgementUpdatesTheCollectedSale) {
    const Plan p = reconcile(6, 5, {sale(5, "no"), sale(6, "unsure")}, {sale(5, "sent"), sale(6, "unsure")}, kNow);
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.updates), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(p.inserts.empty());
}

// Each case breaks the match between rows and page in one way. The plan must then be an alarm
// naming the first sale that does not fit, with nothing to write.
TEST(Reconcile, AReplacedJournalIsAnAlarmNeverAnOverwrite) {
    struct Case {
        const char* name;
        std::int64_t cursor;
        // Empty for a page of live events, which need not begin at a known sale. When set, the
        // page must contain this sale unchanged.
        std::optional<std::int64_t> anchor;
        std::vector<Sale> collected, page;
        // The sale the alarm must name, which is not always one on the page: with rows 5, 6, 7 and
        // a page of 5 and 7, it is the absent 6.
        std::int64_t seq;
        const char* detail;
    };
    // Same number and figures as the collected sale 5 but another storing time, as when a new
    // journal counts from the start again. The number alone therefore cannot identify a sale.
    Sale other5 = sale(5);
    other5.stored_at = "2027-01-01T00:00:00.000000Z";
    Sale other_volume = sale(5);
    other_volume.volume = "99.00";
    // In the first case the detail says "after 4" because a read with anchor 5 starts one below
    // it, so an intact journal would list 5 first. In the live case sale 5 has no row and is not
    // above the cursor 7, so it can be neither new nor known.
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
        const Plan p = reconcile(c.cursor, c.anchor, c.collected, c.page, kNow);
        ASSERT_EQ(p.kind, Plan::Kind::alarm) << c.name;
        EXPECT_EQ(p.alarm.kind, "journal_replaced") << c.name;
        EXPECT_EQ(p.alarm.seq, c.seq) << c.name;
        EXPECT_NE(p.alarm.detail.find(c.detail), std::string::npos) << c.name << ": " << p.alarm.detail;
        // An alarm must carry no writes at all, even where part of the page looked usable, such as
        // the new sale 6 listed behind a changed sale 5.
        EXPECT_TRUE(p.inserts.empty() && p.updates.empty()) << c.name;
    }
}

// Stale differs from an alarm: here the cursor, the anchor and the rows contradict each other
// before the station's page is even in question, so the answer is to load them again, not to blame
// the journal.
TEST(Reconcile, ADatabaseThatMovedUnderTheReaderIsLoadedAgain) {
    // The anchor the reader had is gone (another collector, a restore):
    // nothing is decided on it.
    EXPECT_EQ(reconcile(5, 5, {}, {sale(5), sale(6)}, kNow).kind, Plan::Kind::stale);
    // A row above the cursor: the cursor and the rows disagree.
    EXPECT_EQ(reconcile(5, std::nullopt, {sale(6)}, {sale(6)}, kNow).kind, Plan::Kind::stale);
}

// Cursor 0 is below the lowest valid number, so with no rows and no anchor every listed sale
// counts as new.
TEST(Reconcile, TheFirstReadOfAStationStoresEverything) {
    const Plan p = reconcile(0, std::nullopt, {}, {sale(1), sale(2)}, kNow);
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_EQ(seqs(p.inserts), (std::vector<std::int64_t>{1, 2}));
}

namespace {

// The two times lie on either side of kNow, so a lock ending at kBefore has run out and one ending
// at kAfter still holds.
const char* kBefore = "2027-01-04T11:59:00.000000Z";  // before kNow
const char* kAfter = "2027-01-04T12:02:00.000000Z";   // after kNow

// Takes the sale by value and returns the changed copy, so the helpers can be nested around sale()
// without touching a row used elsewhere.
Sale locked(Sale s, const char* by, const char* until) {
    s.locked_by = by;
    s.lock_expires = until;
    return s;
}

// Sets no lock field, so a sale cleared straight from sale() shows no lock, as the station reports
// it. The fixed clearing time makes two equal calls compare equal.
Sale cleared(Sale s, const char* by, const char* payment) {
    s.cleared_by = by;
    s.payment = payment;
    s.cleared_at = kBefore;
    return s;
}

}  // namespace

// Each pair of row and station sale goes through both the page read and the state events, which
// must agree on whether the row changes.
TEST(Reconcile, AStateChangesTheRowOnlyWhenTheStationSaysSomethingNew) {
    struct Case {
        const char* name;
        Sale row, station;
        bool update;
        const char* locked_by;  // the row's lock after the update, or as it stays
    };
    // A vanished lock is judged by its end. If it ran until 12:02 and is gone at 12:00, somebody
    // released it, so the row is updated. If it ended at 11:59, time alone explains it and the row
    // keeps "till-1" with no write. A cleared row is final: neither a payable nor a locked answer
    // changes it.
    const Case cases[] = {
        {"payable twice", sale(5), sale(5), false, ""},
        {"locked since", sale(5), locked(sale(5), "till-1", kAfter), true, "till-1"},
        {"the same lock again", locked(sale(5), "till-1", kAfter), locked(sale(5), "till-1", kAfter), false, "till-1"},
        {"a lock renewed", locked(sale(5), "till-1", kBefore), locked(sale(5), "till-1", kAfter), true, "till-1"},
        {"unlocked before its end", locked(sale(5), "till-1", kAfter), sale(5), true, ""},
        {"a lock that ran out is no change", locked(sale(5), "till-1", kBefore), sale(5), false, "till-1"},
        {"another register's lock after one ran out", locked(sale(5), "till-1", kBefore),
         locked(sale(5), "till-2", kAfter), true, "till-2"},
        {"cleared since", locked(sale(5), "till-1", kAfter), cleared(sale(5), "till-1", "CARD-7781"), true, ""},
        {"cleared twice", cleared(sale(5), "till-1", "CARD-7781"), cleared(sale(5), "till-1", "CARD-7781"), false, ""},
        {"an older answer never undoes a clear", cleared(sale(5), "till-1", "CARD-7781"), sale(5), false, ""},
        {"an older lock never undoes a clear", cleared(sale(5), "till-1", "CARD-7781"),
         locked(sale(5), "till-1", kAfter), false, ""},
    };
    for (const Case& c : cases) {
        const Plan p = reconcile(5, 5, {c.row}, {c.station}, kNow);
        ASSERT_EQ(p.kind, Plan::Kind::apply) << c.name;
        EXPECT_TRUE(p.inserts.empty()) << c.name;
        // Stops the test on a wrong count, because the next line reads the first update.
        ASSERT_EQ(p.updates.size(), c.update ? 1u : 0u) << c.name;
        const Sale& after = c.update ? p.updates[0] : c.row;
        EXPECT_EQ(after.locked_by, c.locked_by) << c.name;
        if (c.update) {
            EXPECT_EQ(after.cleared_by, c.station.cleared_by) << c.name;
        }
        // The same word from the station's state events.
        const Plan e = reconcile_states(5, {c.row}, {c.station}, kNow);
        ASSERT_EQ(e.kind, Plan::Kind::apply) << c.name;
        EXPECT_EQ(e.updates.size(), c.update ? 1u : 0u) << c.name;
    }
}

// An update carries the whole row, so it has to be merged field by field. Copying the station's
// sale would store the acknowledgement but also wipe a lock whose end had merely passed.
TEST(Reconcile, ALaterAcknowledgementKeepsTheRowsStateWhenTheStationsIsNoNews) {
    // The lock ran out: the station shows none, the row keeps it, and the
    // acknowledgement alone moves.
    const Plan p = reconcile(5, 5, {locked(sale(5, "no"), "till-1", kBefore)}, {sale(5, "sent")}, kNow);
    ASSERT_EQ(p.updates.size(), 1u);
    EXPECT_EQ(p.updates[0].acknowledged, "sent");
    EXPECT_EQ(p.updates[0].locked_by, "till-1");
    EXPECT_EQ(p.updates[0].lock_expires, kBefore);
}

TEST(Reconcile, StateEventsTakeTheLatestOfEachSaleAndStoreNoSale) {
    // Number 4 is left out on purpose: it is below the cursor 6 and has no row, which the alarm
    // further down relies on.
    const std::vector<Sale> rows = {sale(3), sale(5), sale(6)};
    // Out of order, sale 5 twice (locked, then cleared), sale 9 above the
    // cursor (its own read brings it, with its state).
    const Plan p = reconcile_states(6, rows,
                                    {locked(sale(5), "till-1", kAfter), locked(sale(3), "till-2", kAfter),
                                     cleared(sale(5), "till-1", "PIX-1"), locked(sale(9), "till-1", kAfter)},
                                    kNow);
    ASSERT_EQ(p.kind, Plan::Kind::apply);
    EXPECT_TRUE(p.inserts.empty());
    // The events came as 5, 3, 5, 9, yet the plan holds one update per sale in rising order. Sale
    // 9 causes neither an insert nor an alarm.
    ASSERT_EQ(seqs(p.updates), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(p.updates[0].locked_by, "till-2");
    EXPECT_EQ(p.updates[1].cleared_by, "till-1");
    EXPECT_EQ(p.updates[1].payment, "PIX-1");

    // A state of a sale never collected below the cursor, or of another
    // sale under a collected number: the journal is not the one collected.
    Sale other = locked(sale(5), "till-1", kAfter);
    // A changed lock alone would be an ordinary update. The changed volume makes it another sale
    // under number 5.
    other.volume = "99.00";
    const Plan never = reconcile_states(6, rows, {locked(sale(4), "till-1", kAfter)}, kNow);
    ASSERT_EQ(never.kind, Plan::Kind::alarm);
    EXPECT_EQ(never.alarm.seq, 4);
    EXPECT_NE(never.alarm.detail.find("appeared below the cursor 6"), std::string::npos) << never.alarm.detail;
    const Plan differs = reconcile_states(6, rows, {other}, kNow);
    ASSERT_EQ(differs.kind, Plan::Kind::alarm);
    EXPECT_NE(differs.alarm.detail.find("differs from the one collected (volume)"), std::string::npos);
}

// The authorisation may go from none to a value once and never change after that. A station
// showing none is ignored, while a different id or register means a different sale and raises an
// alarm.
TEST(Reconcile, TheAuthorisationIsStoredOnceAndFilledOnlyWhereTheRowHasNone) {
    auto authorized = [](Sale s, std::int64_t id, const char* by) {
        s.authorization = id;
        s.register_name = by;
        return s;
    };
    struct Case {
        const char* name;
        Sale row, station;
        // With both false the plan must still apply, but without any update.
        bool update, alarm;
    };
    const Case cases[] = {
        {"none on either side", sale(5), sale(5), false, false},
        {"the same on both", authorized(sale(5), 41, "till-1"), authorized(sale(5), 41, "till-1"), false, false},
        {"a row collected before the field takes it", sale(5), authorized(sale(5), 41, "till-1"), true, false},
        {"a station that shows none is older, not news", authorized(sale(5), 41, "till-1"), sale(5), false, false},
        {"another id under a collected sale", authorized(sale(5), 41, "till-1"), authorized(sale(5), 42, "till-1"),
         false, true},
        {"another register", authorized(sale(5), 41, "till-1"), authorized(sale(5), 41, "till-2"), false, true},
    };
    for (const Case& c : cases)
        for (const bool events : {false, true}) {
            // The same pair is run through both entry points, so the rule cannot hold for pages
            // and fail for events.
            const Plan p =
                events ? reconcile_states(5, {c.row}, {c.station}, kNow) : reconcile(5, 5, {c.row}, {c.station}, kNow);
            if (c.alarm) {
                ASSERT_EQ(p.kind, Plan::Kind::alarm) << c.name;
                EXPECT_NE(p.alarm.detail.find("(authorization)"), std::string::npos) << c.name << p.alarm.detail;
                continue;
            }
            ASSERT_EQ(p.kind, Plan::Kind::apply) << c.name;
            ASSERT_EQ(p.updates.size(), c.update ? 1u : 0u) << c.name;
            if (c.update) {
                // Fixed values suffice, since the one case that expects an update fills in 41 and
                // "till-1".
                EXPECT_EQ(p.updates[0].authorization, 41) << c.name;
                EXPECT_EQ(p.updates[0].register_name, "till-1") << c.name;
            }
        }
    // An update for another reason keeps the row's authorisation when the
    // station shows none.
    const Plan p = reconcile(5, 5, {authorized(sale(5, "no"), 41, "till-1")}, {sale(5, "sent")}, kNow);
    // Only the acknowledgement is news here. The update must still carry 41 and "till-1", or
    // writing it would erase them.
    ASSERT_EQ(p.updates.size(), 1u);
    EXPECT_EQ(p.updates[0].authorization, 41);
    EXPECT_EQ(p.updates[0].register_name, "till-1");
}
