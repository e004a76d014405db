// Draining the simulator's sale buffer as a station application does, over
// a real pty and real TCP, through faults: a zero sale, short and long
// forms, a bad checksum, a reply of another layout and a "(0)" in the
// middle. Whatever the flavour of the read, every sale the buffer held ends
// up reported exactly once, and no sale is acknowledged that was not
// reported: the simulator's own count of acknowledgements says so.
#include "sim_fixture.h"

#include <functional>
#include <set>
#include <sstream>

#include "boundary/lib_string.h"

namespace {

using namespace simtest;

// The parameter: the flavour of the read, then the link.
class SalesSim : public LinkSimTest<SalesSim, std::tuple<const char*, const char*>> {
public:
    static constexpr const char* kFolder = "vn-sales";
    static constexpr int kCom = 10;

protected:
    std::string flavour() const { return std::get<0>(GetParam()); }

    // Queues a sale; returns the amount digits that identify it.
    std::string queue(const std::string& layout, const std::string& amount, const std::string& extra = "") {
        ctl().cmd("sale " + layout + " amount=" + amount + " " + extra);
        return amount;
    }

    // The value after "key=" on the simulator's acknowledgement line.
    static int count_of(const std::vector<std::string>& lines, const std::string& key) {
        for (const std::string& l : lines) {
            if (l.rfind("acks ", 0) != 0) continue;
            const std::size_t at = l.find(key + "=");
            if (at != std::string::npos) return std::stoi(l.substr(at + key.size() + 1));
        }
        return -1;
    }
};

std::string amount_digits(const std::string& reply) { return reply.size() >= 7 ? reply.substr(1, 6) : ""; }

TEST_P(SalesSim, DrainingTheBufferReportsEverySaleOnceAndAcknowledgesNothingUnreported) {
    std::vector<std::string> held;
    held.push_back(queue("short", "000111"));
    held.push_back(queue("long", "000222"));
    // The zero sale: the record reads take it out without reporting it; the
    // VB read hands every reply of a sale's length to the application.
    queue("short", "000000", "volume=000000");
    if (flavour() == "VB_ReadSale") held.push_back("000000");
    held.push_back(queue("long", "000333"));
    held.push_back(queue("long", "000444"));
    held.push_back(queue("short", "000555"));

    std::vector<std::string> reported;
    std::vector<bool> checksum_ok;
    // One read of the application's loop; the faults come before given reads.
    const std::function<bool()> read_once = [&]() -> bool {
        if (flavour() != "VB_ReadSale") {
            const bool fix = flavour() == "LeAbFix";
            SaleRecord r;
            (fix ? LeAbFix : LeAbastecimento)(&r);
            if (!r.Valid) return false;
            reported.push_back(amount_digits(counted(r.ReplyText)));
            checksum_ok.push_back(r.ChecksumOk == 1);
            if (fix) Incrementa();  // stored: now acknowledge it
            return true;
        }
        LibString var = nullptr;
        const int status = VB_ReadSale(&var);
        const std::string reply = vn::libstr::read(var);
        vn::libstr::release(var);
        if (status != 1) return false;
        reported.push_back(amount_digits(reply));
        checksum_ok.push_back(true);
        EXPECT_EQ(VB_NextSale(), 1);
        return true;
    };

    // The station's loop: read until a read finds nothing and the
    // controller's buffer is empty (a "(0)" while sales wait is polled past).
    const auto buffer_empty = [] {
        for (const std::string& l : ctl().cmd("status"))
            if (l == "sales 0") return true;
        return false;
    };
    for (int reads = 1; reads <= 40; ++reads) {
        if (reads == 2) ctl().cmd("present checksum");    // the long sale 000222 with a wrong checksum
        if (reads == 4) ctl().cmd("reply (0)");           // a "(0)" while sales are still waiting
        if (reads == 6) ctl().cmd("present layout fid");  // the next sale answered once in another layout
        if (!read_once() && buffer_empty()) break;
    }
    EXPECT_EQ(reported, held);
    const std::vector<std::string> sales = ctl().cmd("sales");
    std::ostringstream all;
    for (const std::string& l : sales) all << l << "\n";
    EXPECT_EQ(count_of(sales, "unread"), 0) << all.str();  // no acknowledgement took an unreported sale
    EXPECT_EQ(count_of(sales, "plain"), 6) << all.str();   // the five sales and the zero sale
    const std::set<std::string> distinct(reported.begin(), reported.end());
    EXPECT_EQ(distinct.size(), reported.size());
    // The spoiled checksum is reported as such (the VB flavour does not judge it).
    if (flavour() != "VB_ReadSale" && checksum_ok.size() > 1) {
        EXPECT_FALSE(checksum_ok[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, SalesSim,
                         ::testing::Combine(::testing::Values("LeAbastecimento", "LeAbFix", "VB_ReadSale"),
                                            ::testing::Values("tcp", "pty")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

}  // namespace
