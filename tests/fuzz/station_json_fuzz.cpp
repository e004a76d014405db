// libFuzzer target for what the head office's collector reads from a
// station (tools/collect/station_json.h): a sales page, a sale event, the
// event stream in pieces, and the collector's configuration. Besides not
// crashing, what it accepts must hold: sales rising above the request's
// cursor, figures that are decimals, times that are times, states that are
// whole, and a page compared with itself stores nothing and raises no alarm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "reconcile.h"
#include "station_json.h"

using namespace vn::collect;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_sale(const Sale& s) {
    check(s.seq >= 1 && s.seq <= kMaxSeq);
    check(is_utc_time(s.stored_at));
    check(is_decimal(s.volume) && is_decimal(s.price) && is_decimal(s.amount));
    check(s.totalizer.empty() || is_decimal(s.totalizer));
    check(s.acknowledged_at.empty() || is_utc_time(s.acknowledged_at));
    check(s.reply.find('\0') == std::string::npos);
    // A state is whole: cleared with its register, reference and time, or
    // locked with its register and end, or neither.
    check(s.lock_expires.empty() || is_utc_time(s.lock_expires));
    check(s.cleared_at.empty() || is_utc_time(s.cleared_at));
    check(s.locked_by.empty() == s.lock_expires.empty());
    check(s.cleared_by.empty() == s.payment.empty() && s.cleared_by.empty() == s.cleared_at.empty());
    check(s.cleared_by.empty() || s.locked_by.empty());
    check(s.register_name.empty() || s.authorization != 0);
}

// Any time: a page compared with itself changes nothing at any of them.
constexpr const char* kNow = "2027-01-04T12:00:00.000000Z";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int64_t after = data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const Parsed<SalesPage> page = parse_sales_page(text, after);
    check(page.value.has_value() != !page.error.empty());
    if (page.value) {
        std::int64_t last = after;
        for (const Sale& s : page.value->sales) {
            check(s.seq > last);
            last = s.seq;
            check_sale(s);
        }
        check(page.value->next_after == last);
        if (!page.value->sales.empty()) {
            const std::vector<Sale>& v = page.value->sales;
            const Plan same = reconcile(v.back().seq, v.front().seq, v, v, kNow);
            check(same.kind == Plan::Kind::apply && same.inserts.empty() && same.updates.empty());
            const Plan fresh = reconcile(v.front().seq - 1, std::nullopt, {}, v, kNow);
            check(fresh.kind == Plan::Kind::apply && fresh.inserts.size() == v.size());
            const Plan states = reconcile_states(v.back().seq, v, v, kNow);
            check(states.kind == Plan::Kind::apply && states.inserts.empty() && states.updates.empty());
        }
    }

    const Parsed<Sale> sale = parse_sale(text);
    if (sale.value) check_sale(*sale.value);

    // The same bytes as an event stream, in pieces of the first byte's size.
    EventStream stream;
    std::vector<Event> events;
    const std::size_t piece = 1 + data[0] % 13;
    for (std::size_t i = 0; i < text.size(); i += piece)
        if (!stream.feed(text.substr(i, piece), events)) break;
    for (const Event& e : events) {
        check(e.data.size() <= EventStream::kMaxEvent);
        (void)parse_event_seq(e.id);
    }

    (void)parse_config(text);
    return 0;
}
