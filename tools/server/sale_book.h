// The sales' states as the server keeps them, and who did what: a
// register's lock, unlock and clear of a sale decided by the capture
// library's rules (sale_states.h), its line appended to the journal and
// made durable through the one shared journal file (the capture's step
// writes through it too, each line whole under its lock), and only then
// applied and answered. The journal is where the states are kept: a
// restart replays them, a reader of the journal sees them.
//
// The audit: every state change (from the journal's lines, so it survives
// a restart) and every command the registers sent (authorise, preset,
// price, ...: kept in memory, the last kAuditCommands of this run, and
// written to the server's log; a restart starts that part empty).
//
// No sockets, no controller: called from request threads (state changes,
// the audit) and from the controller thread (commands, the unpaid check).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarms.h"
#include "authorizations.h"
#include "controller.h"
#include "durable_file.h"
#include "events.h"
#include "journal.h"

namespace vn::server {

// One journal file for two writers (the capture's step on the controller
// thread, the sale states on request threads): each append is whole, under
// a lock, so no two lines interleave; after a failed append nothing more is
// written (the bytes may end inside a line that the next append would join).
class SharedJournal final : public cli::DurableFile {
public:
    explicit SharedJournal(std::unique_ptr<cli::DurableFile> file) : file_(std::move(file)) {}
    bool append_durable(std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return false;
        if (!file_->append_durable(bytes)) failed_ = true;
        return !failed_;
    }
    std::string error() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return file_->error();
    }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<cli::DurableFile> file_;
    bool failed_ = false;
};

class SaleBook {
public:
    static constexpr std::size_t kAuditCommands = 1000;

    SaleBook(Events& events, Alarms& alarms, int max_unpaid)
        : events_(events), alarms_(alarms), max_unpaid_(max_unpaid) {}

    // The journal as opened and replayed: its state lines for the audit,
    // and the file every later line goes through.
    void load(const cli::ParsedJournal& parsed, cli::DurableFile& journal);

    Result change(std::int64_t seq, const std::string& kind, const std::string& name, std::int64_t seconds,
                  const std::string& payment);
    void note_command(const std::string& name, const std::string& what, const std::string& detail, unsigned status);
    // An authorisation's durable line (auth_desk.h), kept in the audit
    // like a state change: "authorization" once the controller took it,
    // "cancel authorization" once cancelled. `a` is the authorisation as
    // the line left it.
    void note_authorization(const cli::Authorization& a, const cli::Line& line);
    std::string audit_json(std::int64_t after, std::size_t limit);
    std::optional<Result> unpaid_refusal(int position);
    // The unpaid_limit alarm, raised while a nozzle has --max-unpaid
    // payable sales and cleared when none has: after a sale is stored and
    // after each state change.
    void update_alarm();

private:
    struct Entry {
        std::int64_t id = 0;  // the audit's own order: 1, 2, ... in this run
        std::int64_t time_us = 0;
        std::string name;    // the register ("" none named)
        std::string action;  // lock, unlock, clear, or the command ("authorize", "preset", "call LePPL", ...)
        std::int64_t seq = 0;
        std::string detail;  // a lock's end, a payment, a command's body
        unsigned status = 200;
        bool journal = false;  // from the journal (kept), else from this run's command log
    };
    void add(Entry e);  // under mutex_

    Events& events_;
    Alarms& alarms_;
    const int max_unpaid_;
    std::mutex mutex_;  // one change at a time: decided, written, applied
    cli::DurableFile* journal_ = nullptr;
    std::deque<Entry> audit_;
    std::size_t commands_ = 0;
    std::int64_t next_id_ = 1;
};

}  // namespace vn::server
