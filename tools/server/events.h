// The server's events and the sales it has stored, under one lock: every
// sale the capture stores is added to the list and sent to the event
// clients in the same step, so that a client that attaches with the last
// event it saw gets every later sale exactly once (replayed from the list,
// then live).
//
// Event ids are "SEQ.N": SEQ the sequence number of the last sale stored
// when the event was sent (the sale's own for a sale event), N a counter of
// this run. A client that comes back with Last-Event-ID "SEQ.N" gets the
// sales after SEQ, then a snapshot of the forecourt.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller.h"
#include "journal.h"
#include "journal_export.h"

namespace vn::server {

// One event client (an SSE connection). send() is called under the lock
// of Events: it must only queue the bytes.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    // sale_seq: the sale's sequence number for a "sale" event, else 0.
    virtual void send(std::shared_ptr<const std::string> frame, std::int64_t sale_seq) = 0;
};

// A sale as the API shows it: the capture library's one JSON form of a
// stored sale, the journal export's too.
using cli::sale_json;

class Events {
public:
    // The sales of the journal as replayed at start.
    void load(std::vector<cli::StoredSale> sales);

    // Attaches a client for the events from now on; returns the sequence
    // number of the last sale stored, up to which a resuming client
    // replays the sales with sale_frames before it takes the live ones.
    std::int64_t attach(const std::shared_ptr<Subscriber>& client);
    // The "sale" events of the stored sales after `after` up to `upto`, at
    // most max of them.
    using Frame = std::pair<std::shared_ptr<const std::string>, std::int64_t>;  // the event, its sale
    std::vector<Frame> sale_frames(std::int64_t after, std::int64_t upto, std::size_t max);
    // A "forecourt" event with the data given (the snapshot a client gets
    // once attached, after its replay), its id naming the last sale that
    // client has been sent.
    std::shared_ptr<const std::string> snapshot_frame(const std::string& data, std::int64_t client_seq);
    std::size_t clients();

    // An event that is not a sale ("nozzle", "link", "price"); data is one
    // line of JSON.
    void publish(const std::string& type, const std::string& data);
    // A sale stored in the journal: kept, then sent as a "sale" event.
    void publish_sale(const cli::StoredSale& sale);
    // Later journal lines about a stored sale.
    void acknowledged(std::int64_t seq, const std::string& how, std::int64_t time_us);
    void unsure(std::int64_t seq);

    // The stored sales after a sequence number, at most limit, each as its
    // JSON object; the cursor to continue from and whether more follow.
    // state: "" every sale, else only those in that state now.
    SalesPage sales(std::int64_t after, std::size_t limit, const std::string& state = "");

    // ---- sale states (sale_states.h); JSON as of the wall clock now ----
    // A copy of one sale, as stored and changed since.
    std::optional<cli::StoredSale> sale(std::int64_t seq);
    std::string sale_text(std::int64_t seq);  // "" when there is none
    // A state line that is durable: applied to its sale and sent as a
    // "sale_state" event (the sale's object); false when the rules refuse it.
    bool apply_state(const cli::Line& line);
    // The payable sales of a nozzle ("02"), by sequence number.
    std::vector<std::int64_t> payable(const std::string& nozzle);
    // The nozzles with at least n payable sales, each with them ("02: 16, 17").
    std::vector<std::string> nozzles_with_payable(std::size_t n);
    std::int64_t last_seq();
    std::size_t sale_count();

private:
    std::string frame(const std::string& type, std::int64_t seq, const std::string& data);
    void send_all(const std::shared_ptr<const std::string>& frame, std::int64_t sale_seq);
    cli::StoredSale* find(std::int64_t seq);

    std::mutex mutex_;
    std::vector<cli::StoredSale> sales_;  // by sequence number, ascending
    std::vector<std::weak_ptr<Subscriber>> clients_;
    std::int64_t counter_ = 0;
};

}  // namespace vn::server
