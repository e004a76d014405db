// The fuelling life-cycle of the station model on a clock of the test's own:
// lift, release, the display rising at the flow rate, the preset, the
// hang-up that makes the sale, and a station file's customers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"
#include "station.h"
#include "wire_check.h"

using vsim::StationModel;
using wire::cs;

namespace {

std::int64_t g_now = 1000000;
std::int64_t fake_now() { return g_now; }

// Moves the test's clock on by `ms` real milliseconds.
void wait_ms(StationModel& m, std::int64_t ms) {
    g_now += ms;
    m.advance();
}

std::string run(StationModel& m, const std::string& line) {
    const std::size_t sp = line.find(' ');
    return m.control(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)).value_or("none");
}

StationModel station() {
    StationModel m;
    m.set_time_source(&fake_now);
    m.advance();
    return m;
}

char state(StationModel& m, int pos) { return m.handle("(&S)").value().at(static_cast<std::size_t>(pos + 1)); }

// The last line of "sales" before its counts: the newest sale's reply.
std::vector<std::string> sale_replies(StationModel& m) {
    std::vector<std::string> out;
    for (const vsim::StationModel::Sale& s : m.sales()) out.push_back(vsim::render_sale(s.fields, s.layouts.front()));
    return out;
}

}  // namespace

// A free nozzle lifted asks to be released; authorised, it fuels at 30 l/min
// (0.50 l a second), the display shows it, a price change is refused, and
// the hang-up makes a sale of what went through at the price it ran at, with
// the totalizer moved on.
TEST(Fuelling, LiftAuthoriseFuelHangMakesTheSale) {
    StationModel m = station();
    EXPECT_EQ(run(m, "lift 01"), "fuelling 01 state=E lifted=yes volume=0 flow=30 preset=- seconds=0\nok\n");
    EXPECT_EQ(state(m, 1), 'E');
    wait_ms(m, 5000);  // nothing flows while it waits
    EXPECT_EQ(m.handle("(&V)"), "()");
    EXPECT_EQ(m.handle(cs("(&M01A")), "(M01)");
    EXPECT_EQ(state(m, 1), 'A');
    wait_ms(m, 10000);
    EXPECT_EQ(m.handle("(&V)"), "(01000500)");  // 5.00 l
    EXPECT_EQ(m.handle(cs("(&U01001239")), "(U?b)");
    EXPECT_EQ(m.handle(cs("(&T01U")), cs("(TU0100004001"));  // the price stayed
    wait_ms(m, 1000);
    EXPECT_EQ(m.handle("(&V)"), "(01000550)");
    const std::string hung = run(m, "hang 01");
    EXPECT_EQ(hung.substr(0, hung.find('\n')), "fuelling 01 state=L lifted=no volume=0 flow=30 preset=- seconds=0");
    ASSERT_EQ(m.sales_waiting(), 1u);
    const std::string sale = sale_replies(m)[0];
    // amount 5.50 l x 4.001 = 22.0055 -> 22.01; volume 5.50; price 4001; 11 s; nozzle 01.
    EXPECT_EQ(sale.substr(0, 25),
              "(0022010005504001"
              "3A000B01");
    EXPECT_EQ(wire::at(sale, 38, 47), "0000100551");  // 1000.01 + 5.50
    EXPECT_NE(hung.find("sale 1 " + sale), std::string::npos);
    EXPECT_EQ(m.volume_total(1), 100001u + 550u);
    EXPECT_EQ(m.amount_total(1), 500003u + 2201u);
    EXPECT_EQ(state(m, 1), 'L');
    EXPECT_EQ(m.handle(cs("(&U01001239")), "(U01)");  // free again: the price may change
    EXPECT_EQ(m.handle("(&A)"), sale);
}

TEST(Fuelling, APresetStopsThePumpAndIsUsedUp) {
    StationModel m = station();
    EXPECT_EQ(m.handle(cs("(&P01000002")), "(P01)");  // 2 litres
    EXPECT_EQ(m.handle(cs("(&M01A")), "(M01)");
    EXPECT_EQ(state(m, 1), 'P');
    EXPECT_EQ(run(m, "lift 01").substr(0, 40), "fuelling 01 state=A lifted=yes volume=0 ");
    wait_ms(m, 3000);
    EXPECT_EQ(m.handle("(&V)"), "(01000150)");
    wait_ms(m, 60000);
    EXPECT_EQ(state(m, 1), 'C');  // stopped at 2.00 l, still lifted
    EXPECT_EQ(m.handle("(&V)"), "()");
    EXPECT_EQ(run(m, "fuelling"),
              "speed 1\nfuelling 01 state=C lifted=yes volume=200 flow=30 preset=200 seconds=4\nok\n");
    run(m, "hang 01");
    ASSERT_EQ(m.sales_waiting(), 1u);
    EXPECT_EQ(sale_replies(m)[0].substr(7, 6), "000200");
    EXPECT_EQ(m.nozzle(1).preset, "");
    // The next fuelling has no preset: it runs on.
    run(m, "lift 01 auto");
    wait_ms(m, 60000);
    EXPECT_EQ(m.handle("(&V)"), "(01003000)");
    // A preset with a decimal comma, as the library may send it.
    StationModel n = station();
    n.handle(cs("(&P020001,5"));
    run(n, "lift 02 auto");
    wait_ms(n, 60000);
    EXPECT_EQ(state(n, 2), 'C');
    EXPECT_NE(run(n, "hang 02").find("\nsale 1 ("), std::string::npos);
    EXPECT_EQ(sale_replies(n)[0].substr(7, 6), "000150");
}

// What each mode command does to a lifted nozzle, by its state.
TEST(Fuelling, ModesOnALiftedNozzle) {
    struct Row {
        const char* lift;  // "lift 01" or "lift 01 auto"
        char mode;
        char then;        // the state after the mode command
        bool sold;        // the hang-up makes a sale
        char after_hang;  // the state after it
    } rows[] = {
        {"lift 01", 'A', 'A', true, 'L'},      {"lift 01", 'L', 'A', true, 'L'},
        {"lift 01", 'B', 'B', false, 'B'},     {"lift 01", 'S', 'E', false, 'L'},
        {"lift 01 auto", 'S', 'C', true, 'L'}, {"lift 01 auto", 'B', 'B', true, 'B'},
        {"lift 01 auto", 'A', 'A', true, 'L'}, {"lift 01 auto", 'L', 'A', true, 'L'},
    };
    for (const Row& row : rows) {
        StationModel m = station();
        const std::string what = std::string(row.lift) + " then " + row.mode;
        run(m, row.lift);
        wait_ms(m, 2000);
        EXPECT_EQ(m.handle(cs(std::string("(&M01") + row.mode)), "(M01)") << what;
        EXPECT_EQ(state(m, 1), row.then) << what;
        wait_ms(m, 2000);
        run(m, "hang 01");
        EXPECT_EQ(m.sales_waiting(), row.sold ? 1u : 0u) << what;
        EXPECT_EQ(state(m, 1), row.after_hang) << what;
    }
    // Not lifted: the modes as always (stop frees and clears the display).
    StationModel m = station();
    run(m, "nozzle 1 state=A display=1525");
    EXPECT_EQ(m.handle(cs("(&M01S")), "(M01)");
    EXPECT_EQ(m.nozzle(1).state, 'L');
    EXPECT_EQ(m.nozzle(1).display, 0u);
}

TEST(Fuelling, FlowAndSpeedSetTheRate) {
    StationModel m = station();
    EXPECT_EQ(run(m, "flow 0a 60"), "fuelling 0A state=L lifted=no volume=0 flow=60 preset=- seconds=0\nok\n");
    EXPECT_EQ(run(m, "speed 10"), "speed 10\nok\n");
    run(m, "lift 0A auto");
    run(m, "lift 01 auto");
    wait_ms(m, 3000);  // 30 s of the controller's time
    EXPECT_EQ(m.handle("(&V)"),
              "(01001500"
              "0A003000)");
    for (const char* bad : {"lift", "lift 00", "lift 31", "lift 01 now", "lift 01", "hang 02", "hang", "flow 01 0",
                            "flow 01 1000", "flow 99 5", "speed 0", "speed x", "fuelling now", "scenario on"}) {
        EXPECT_EQ(run(m, bad).substr(0, 4), "err ") << bad;
    }
    m.reset();
    EXPECT_EQ(run(m, "speed"), "speed 1\nok\n");
    EXPECT_EQ(run(m, "fuelling"), "speed 1\nok\n");
}

// A reset puts the nozzles back in their holsters and the speed at 1 with
// nothing sold, and the fuelling still runs on the clock the station was
// given (a reset that fell back to the steady clock would show no flow).
TEST(Fuelling, AResetEndsTheFuellingsAndKeepsTheClock) {
    StationModel m = station();
    run(m, "speed 10");
    run(m, "lift 01 auto");
    run(m, "lift 02");
    wait_ms(m, 1000);
    EXPECT_EQ(m.handle("(&V)"), "(01000500)");
    m.reset();
    EXPECT_FALSE(m.moving());
    EXPECT_EQ(run(m, "fuelling"), "speed 1\nok\n");
    EXPECT_EQ(m.state_letters(), std::string(StationModel::kPositions, 'L'));
    EXPECT_EQ(m.sales_waiting(), 0u);
    EXPECT_EQ(m.volume_total(1), 100001u);
    run(m, "lift 01 auto");
    wait_ms(m, 2000);
    EXPECT_EQ(m.handle("(&V)"), "(01000100)");                           // 1.00 l in 2 s at 30 l/min
    EXPECT_NE(run(m, "hang 01").find("\nsale 1 ("), std::string::npos);  // the ids start again
    ASSERT_EQ(m.sales_waiting(), 1u);
    EXPECT_EQ(sale_replies(m)[0].substr(7, 6), "000100");
}

// The pump stops at the end of its display, and before a sale amount would
// no longer fit in six digits.
TEST(Fuelling, AFuellingStopsWhereItsSaleStillFits) {
    StationModel m = station();
    run(m, "nozzle 1 price=9999");
    run(m, "speed 1000");
    run(m, "lift 01 auto");
    wait_ms(m, 1000000);
    EXPECT_EQ(state(m, 1), 'C');
    run(m, "hang 01");
    const std::string sale = sale_replies(m)[0];
    EXPECT_EQ(sale.substr(1, 12),
              "999990"
              "100009");  // 1000.09 l x 9.999 = 9999.90 (1000.10 l would be 10000.00)
    run(m, "nozzle 2 price=0999");
    run(m, "lift 02 auto");
    wait_ms(m, 1000000);
    EXPECT_EQ(run(m, "fuelling").find("fuelling 02 state=C lifted=yes volume=999999 "), 11u);
}

TEST(Fuelling, CustomersOfAStationFileComeAndGo) {
    StationModel m;
    m.set_time_source(&fake_now);
    std::string err;
    ASSERT_TRUE(m.load_json(R"({"speed": 10, "nozzles": [{"position": 3, "flow": 60}],
        "scenario": {"customers": [
          {"position": 1, "litres": 10, "first": 5, "every": 60, "hang": 2},
          {"position": 3, "litres": 5, "authorise": "wait", "patience": 100},
          {"position": 4, "litres": 5, "authorise": "wait"}]}})",
                            err))
        << err;
    m.set_time_source(&fake_now);
    m.advance();
    EXPECT_EQ(m.state_letters().substr(0, 4), "LLEE");  // nozzles 3 and 4 ask to be released
    wait_ms(m, 500);                                    // 5 s: the customer at nozzle 1 lifts
    EXPECT_EQ(m.state_letters().substr(0, 4), "ALEE");
    EXPECT_EQ(m.handle(cs("(&M03A")), "(M03)");  // the station releases nozzle 3
    wait_ms(m, 600);                             // 6 s: 3.00 l on 01, 6.00 l at 60 l/min on 03, which stops at 5
    EXPECT_EQ(m.handle("(&V)"), "(01000300)");
    ASSERT_EQ(m.sales_waiting(), 1u);
    EXPECT_EQ(sale_replies(m)[0].substr(7, 6), "000500");
    EXPECT_EQ(sale_replies(m)[0].substr(23, 2), "03");
    wait_ms(m, 1500);  // 15 s more: 01 reached its 10 l and the customer hung up
    ASSERT_EQ(m.sales_waiting(), 2u);
    EXPECT_EQ(sale_replies(m)[1].substr(7, 6), "001000");
    EXPECT_EQ(m.state_letters().substr(0, 4), "LLLE");  // nozzle 4 still waits
    // Nozzle 3's customer comes back 30 s later (every defaults to 30) and,
    // not released within its patience of 100 s, leaves without a sale.
    wait_ms(m, 1500);  // 41 s
    EXPECT_EQ(m.state_letters().substr(0, 4), "LLEE");
    wait_ms(m, 10000);  // 141 s; meanwhile nozzle 1's customer came back at 85 s for 10 l more
    ASSERT_EQ(m.sales_waiting(), 3u);
    EXPECT_EQ(sale_replies(m)[2].substr(7, 6), "001000");
    EXPECT_EQ(sale_replies(m)[2].substr(23, 2), "01");
    EXPECT_EQ(m.state_letters()[2], 'L');
    EXPECT_EQ(run(m, "scenario").substr(0, 98),
              "customer 01 litres=10 first=5 every=60 authorise=auto patience=0 hang=2 at_pump=no\n"
              "customer 03 lit");
    EXPECT_EQ(run(m, "scenario off"), "ok\n");
    EXPECT_EQ(m.state_letters()[3], 'E');  // still lifted; hang it up by hand
    EXPECT_TRUE(m.moving());
    EXPECT_EQ(run(m, "hang 04").substr(0, 31), "fuelling 04 state=L lifted=no v");
    EXPECT_FALSE(m.moving());
    // The scenario is part of the station: saved and read back.
    StationModel again;
    ASSERT_TRUE(again.load_json(m.save_json(), err)) << err;
    EXPECT_EQ(again.save_json(), m.save_json());
    for (const char* bad :
         {R"({"speed": 0})", R"({"scenario": {"customers": [{"litres": 5}]}})",
          R"({"scenario": {"customers": [{"position": 1, "authorise": "now"}]}})", R"({"scenario": {"layout": "raw"}})",
          R"({"scenario": {"when": 1}})", R"({"nozzles": [{"position": 1, "flow": 0}]})"}) {
        StationModel b;
        EXPECT_FALSE(b.load_json(bad, err)) << bad;
    }
}
