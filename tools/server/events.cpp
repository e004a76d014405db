/*
 * Keeps the stored sales in one list ordered by sequence number and turns changes to them into
 * server-sent event frames for the attached clients. One mutex covers the list, the clients and
 * the frame counter, so a change and the event that tells of it are a single step to other
 * threads. Lookups are binary searches, so they depend on that order, which load establishes and
 * publish_sale preserves. A resuming client attaches first, then replays stored sales up to the
 * number attach returned, then takes live frames.
 */
#include "events.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "os.h"
#include "records.h"
#include "sale_states.h"

namespace vn::server {
namespace {

// A sale's object as of now: a lock that ran out is gone.
std::string now_json(const cli::StoredSale& s) { return sale_json(cli::as_of(s, cli::os::wall_us())); }

}  // namespace

void Events::load(std::vector<cli::StoredSale> sales) {
    std::lock_guard<std::mutex> lock(mutex_);
    sales_ = std::move(sales);
    std::sort(sales_.begin(), sales_.end(),
              [](const cli::StoredSale& a, const cli::StoredSale& b) { return a.seq < b.seq; });
}

// Needs mutex_ held, since it advances counter_. With seq 17 and the counter at 4, the id is
// "17.5". The data must be free of line breaks, because a line break would end the SSE data field
// early.
std::string Events::frame(const std::string& type, std::int64_t seq, const std::string& data) {
    return "id: " + std::to_string(seq) + "." + std::to_string(++counter_) + "\nevent: " + type + "\ndata: " + data +
           "\n\n";
}

std::int64_t Events::last_seq() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sales_.empty() ? 0 : sales_.back().seq;
}

std::size_t Events::sale_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sales_.size();
}

std::size_t Events::clients() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clients are held weakly, so those already destroyed are dropped here before counting.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& w) { return w.expired(); }),
                   clients_.end());
    return clients_.size();
}

// Registering and reading the last number under one lock leaves no gap: if 17 is returned, sale 17
// can only come from the replay and sale 18 only live.
std::int64_t Events::attach(const std::shared_ptr<Subscriber>& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(client);
    return sales_.empty() ? 0 : sales_.back().seq;
}

// The range excludes after and includes upto: 15 and 17 give sales 16 and 17. When max cuts it
// short, the last pair's number is the next after.
std::vector<Events::Frame> Events::sale_frames(std::int64_t after, std::int64_t upto, std::size_t max) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Frame> out;
    auto it = std::upper_bound(sales_.begin(), sales_.end(), after,
                               [](std::int64_t seq, const cli::StoredSale& s) { return seq < s.seq; });
    for (; it != sales_.end() && it->seq <= upto && out.size() < max; ++it)
        out.emplace_back(std::make_shared<const std::string>(frame("sale", it->seq, now_json(*it))), it->seq);
    return out;
}

// The id takes the client's own position, not the list's end. A client sent only up to 15 while 17
// is stored would otherwise resume past 16 and 17.
std::shared_ptr<const std::string> Events::snapshot_frame(const std::string& data, std::int64_t client_seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::make_shared<const std::string>(frame("forecourt", client_seq, data));
}

// The caller holds mutex_. Locking the weak pointer keeps the client alive during send, and all
// clients share the one frame string.
void Events::send_all(const std::shared_ptr<const std::string>& f, std::int64_t sale_seq) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (auto c = it->lock()) {
            c->send(f, sale_seq);
            ++it;
        } else {
            it = clients_.erase(it);
        }
    }
}

void Events::publish(const std::string& type, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t last = sales_.empty() ? 0 : sales_.back().seq;
    send_all(std::make_shared<const std::string>(frame(type, last, data)), 0);
}

void Events::publish_sale(const cli::StoredSale& sale) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sales_.empty() && sale.seq <= sales_.back().seq) return;  // never twice, never out of order
    sales_.push_back(sale);
    send_all(std::make_shared<const std::string>(frame("sale", sale.seq, now_json(sale))), sale.seq);
}

// The caller holds mutex_ and must not keep the pointer beyond it, as a later push_back can move
// the elements.
cli::StoredSale* Events::find(std::int64_t seq) {
    auto it = std::lower_bound(sales_.begin(), sales_.end(), seq,
                               [](const cli::StoredSale& s, std::int64_t v) { return s.seq < v; });
    return it != sales_.end() && it->seq == seq ? &*it : nullptr;
}

void Events::acknowledged(std::int64_t seq, const std::string& how, std::int64_t time_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cli::StoredSale* s = find(seq)) {
        s->ack = how;
        s->ack_time_us = time_us;
        s->unsure = false;
    }
}

void Events::unsure(std::int64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cli::StoredSale* s = find(seq)) s->unsure = true;
}

SalesPage Events::sales(std::int64_t after, std::size_t limit, const std::string& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One clock reading serves the whole page, so the filter and the JSON agree on a lock that
    // runs out meanwhile.
    const std::int64_t now = cli::os::wall_us();
    auto it = std::upper_bound(sales_.begin(), sales_.end(), after,
                               [](std::int64_t seq, const cli::StoredSale& s) { return seq < s.seq; });
    SalesPage page;
    // An empty page hands back the cursor it was given.
    page.next_after = after;
    for (; it != sales_.end() && page.sales.size() < limit; ++it) {
        if (!state.empty() && cli::state_at(*it, now) != state) continue;
        page.sales.push_back(sale_json(cli::as_of(*it, now)));
        page.next_after = it->seq;
    }
    // Whether a sale in that state follows.
    for (; it != sales_.end() && !page.more; ++it) page.more = state.empty() || cli::state_at(*it, now) == state;
    return page;
}

std::optional<cli::StoredSale> Events::sale(std::int64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::StoredSale* s = find(seq);
    return s ? std::optional<cli::StoredSale>(*s) : std::nullopt;
}

std::string Events::sale_text(std::int64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::StoredSale* s = find(seq);
    return s ? now_json(*s) : std::string();
}

bool Events::apply_state(const cli::Line& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    cli::StoredSale* s = find(line.number("seq"));
    if (!s || !cli::apply_state_line(*s, line)) return false;
    // The id names the last stored sale, not the changed one: with sale 3's own number, a
    // reconnecting client would have every sale after 3 replayed.
    const std::int64_t last = sales_.empty() ? 0 : sales_.back().seq;
    send_all(std::make_shared<const std::string>(frame("sale_state", last, now_json(*s))), 0);
    return true;
}

std::vector<std::int64_t> Events::payable(const std::string& nozzle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = cli::os::wall_us();
    std::vector<std::int64_t> out;
    for (const cli::StoredSale& s : sales_)
        if (s.nozzle == nozzle && cli::state_at(s, now) == "payable") out.push_back(s.seq);
    return out;
}

std::vector<std::string> Events::nozzles_with_payable(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = cli::os::wall_us();
    // Only nozzles with a payable sale get an entry, so n of 0 lists the same nozzles as 1. The
    // map yields them in code order.
    std::map<std::string, std::vector<std::int64_t>> by_nozzle;
    for (const cli::StoredSale& s : sales_)
        if (cli::state_at(s, now) == "payable") by_nozzle[s.nozzle].push_back(s.seq);
    std::vector<std::string> out;
    for (const auto& [nozzle, seqs] : by_nozzle) {
        if (seqs.size() < n) continue;
        std::string text = nozzle + ":";
        for (std::size_t i = 0; i < seqs.size(); ++i) text += (i ? ", " : " ") + std::to_string(seqs[i]);
        out.push_back(text);
    }
    return out;
}

}  // namespace vn::server
