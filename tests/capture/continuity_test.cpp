// The continuity check: per nozzle the totalizers follow from one long-form
// sale to the next, fiscal numbers count up by one; a gap or a repeat is
// reported with what was expected, and nothing is corrected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "continuity.h"

namespace {

using namespace vn::cli;

StoredSale std_sale(const std::string& nozzle, const std::string& volume, const std::string& totalizer) {
    StoredSale s;
    s.layout = "std";
    s.nozzle = nozzle;
    s.volume = volume;
    s.totalizer = totalizer;  // empty: the short form
    return s;
}

StoredSale paf_sale(std::int64_t number) {
    StoredSale s;
    s.layout = "paf";
    s.nozzle = "01";
    s.volume = "10.00";
    s.number = number;
    return s;
}

TEST(Continuity, DecimalTextsInThousandths) {
    EXPECT_EQ(thousandths("1234.56"), 1234560);
    EXPECT_EQ(thousandths("10.00"), 10000);
    EXPECT_EQ(thousandths("12.345"), 12345);
    EXPECT_EQ(thousandths("7"), 7000);
    EXPECT_EQ(thousandths("-0.5"), -500);
    for (const char* bad : {"", ".5", "1.", "1.2345", "1,5", "x", "1.2.3", "-"})
        EXPECT_EQ(thousandths(bad), std::nullopt) << bad;
}

// One sequence of sales through one checker, verdict by verdict.
TEST(Continuity, TotalizersFollowPerNozzle) {
    struct Step {
        StoredSale sale;
        const char* verdict;
        const char* detail;  // a part of the detail, or ""
    };
    const std::vector<Step> steps = {
        {std_sale("01", "10.00", "1010.01"), "first", ""},
        {std_sale("02", "20.00", "2020.02"), "first", ""},
        {std_sale("01", "20.00", "1030.01"), "ok", ""},
        {std_sale("01", "10.00", "1040.01"), "ok", ""},
        // Short form: no totalizer, nothing to check; its volume moved the
        // totalizer all the same.
        {std_sale("01", "5.00", ""), "none", ""},
        {std_sale("01", "5.00", "1050.01"), "ok", ""},
        // A short-form sale on a nozzle with no long-form sale yet.
        {std_sale("04", "5.00", ""), "none", ""},
        {std_sale("04", "5.00", "4005.00"), "first", ""},
        // One sale of 15.00 l missing in between.
        {std_sale("01", "10.00", "1075.01"), "gap",
         "totalizer 1075.01 - volume 10.00 = 1065.01, previous sale's 1050.01: 15.00 l that no sale accounts for"},
        // The check goes on from what was read, not from a corrected value.
        {std_sale("01", "5.00", "1080.01"), "ok", ""},
        // The same sale again: the totalizer did not move.
        {std_sale("01", "5.00", "1080.01"), "repeat", "did not move past the previous sale's 1080.01"},
        // An older sale: the totalizer went back.
        {std_sale("01", "10.00", "1050.01"), "repeat", ""},
        {std_sale("01", "10.00", "1060.01"), "ok", ""},
        // The totalizer moved less than the sale: a volume counted twice.
        {std_sale("01", "10.00", "1065.01"), "gap", "5.00 l counted twice"},
        // Two decimals must match to the hundredth.
        {std_sale("02", "10.00", "2030.03"), "gap", "0.01 l"},
        // Three decimals: the totalizer's hundredth is the resolution.
        {std_sale("02", "10.005", "2040.03"), "ok", ""},
        {std_sale("02", "10.009", "2050.03"), "ok", ""},
        {std_sale("02", "10.000", "2060.05"), "gap", ""},
    };
    Continuity c;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        StoredSale s = steps[i].sale;
        c.judge(s);
        EXPECT_EQ(s.continuity, steps[i].verdict) << "step " << i;
        EXPECT_NE(s.continuity_detail.find(steps[i].detail), std::string::npos)
            << "step " << i << ": " << s.continuity_detail;
        EXPECT_EQ(s.continuity_detail.empty(), !continuity_flagged(s.continuity)) << "step " << i;
    }
}

TEST(Continuity, FiscalNumbersCountUpByOne) {
    struct Step {
        std::int64_t number;
        const char* verdict;
        const char* detail;
    };
    const Step steps[] = {
        {41, "first", ""},   {42, "ok", ""},     {45, "gap", "fiscal number 45 after 42: 2 missing"},
        {45, "repeat", ""},  {44, "repeat", ""}, {45, "ok", ""},
        {999999, "gap", ""}, {0, "ok", ""},      {999999, "gap", ""},
        {1, "ok", ""},
    };
    Continuity c;
    for (const Step& st : steps) {
        StoredSale s = paf_sale(st.number);
        c.judge(s);
        EXPECT_EQ(s.continuity, st.verdict) << st.number;
        EXPECT_NE(s.continuity_detail.find(st.detail), std::string::npos) << st.number << ": " << s.continuity_detail;
    }
}

// The journal outlives the process: sales replayed from it carry the check
// over into the next run.
TEST(Continuity, RememberedSalesCarryOverARestart) {
    Continuity before;
    StoredSale a = std_sale("03", "30.00", "3030.03");
    before.judge(a);
    StoredSale f = paf_sale(7);
    before.judge(f);

    Continuity after;
    after.remember(a);
    after.remember(f);
    StoredSale next = std_sale("03", "10.00", "3040.03");
    after.judge(next);
    EXPECT_EQ(next.continuity, "ok");
    StoredSale skipped = std_sale("03", "10.00", "3060.03");
    after.judge(skipped);
    EXPECT_EQ(skipped.continuity, "gap");
    StoredSale fiscal = paf_sale(9);
    after.judge(fiscal);
    EXPECT_EQ(fiscal.continuity, "gap");
}

}  // namespace
