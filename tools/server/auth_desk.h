// The registers' authorisations as the server keeps them: each one's id
// taken from the journal (an "asked" line, durable before anything is
// sent), the nozzle it holds against other registers until its sale is
// stored or it is cancelled, and the sale it ends, named on the sale's own
// line. The rules are the capture library's (authorizations.h), the same
// that replay the journal at start, so a restart sees what was answered.
//
// Which sale ends an authorisation: the first sale of its nozzle read
// after the controller took it (the capture's reads are counted, so a sale
// read before the authorisation went, and stored just after it, does not
// take its id), and stored while it holds the nozzle.
//
// Controller thread for everything that sends or stores (the jobs, the
// capture's hooks); a lock all the same, for the readers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "authorizations.h"
#include "controller.h"
#include "durable_file.h"
#include "journal.h"

namespace vn::server {

class AuthDesk {
public:
    // The journal as opened: its authorisations replayed, and the file
    // every later line goes through.
    void load(const cli::ParsedJournal& parsed, cli::DurableFile& journal);

    // A register's authorisation of a nozzle ("02"): refused while another
    // register's holds it; else its "asked" line made durable, then send()
    // (the preset and AutorizaAbast), then its "open" line (or "refused").
    // limit: "amount:50.00", "volume:20" or "". fuelling: as the forecourt
    // last saw the nozzle.
    Result authorize(const std::string& nozzle, const std::string& name, const std::string& limit, bool fuelling,
                     const std::function<Result()>& send);
    // A register's cancel of its open authorisation: send_mode('S')
    // (ParaBomba) when the nozzle fuels (letter A) or has poured and not
    // hung up (C), and the sale of what was poured still ends it; else
    // send_mode('B') (BloqueiaBico): the nozzle pours nothing until it is
    // authorised again. Its "cancelled" line once the controller took the
    // command, and only then the answer.
    Result cancel(std::int64_t id, const std::string& name, char letter, const std::function<Result(char)>& send_mode);

    // A 409 when another register's authorisation holds the nozzle, for a
    // command (what: "free", "preset", or the export a call names) that
    // would pour on its account or change its limit.
    std::optional<Result> held_refusal(const std::string& nozzle, const std::string& name, const char* what);

    // The capture's hooks: a sale read; a sale about to be stored (its
    // nozzle's authorisation attached); a sale stored and durable.
    void note_read();
    void annotate(cli::StoredSale& sale);
    void stored(const cli::StoredSale& sale);

    // One authorisation as the API shows it; null when none has that id.
    nlohmann::json json_of(std::int64_t id);
    // The authorisation holding a nozzle ("02"), as the forecourt shows it
    // ({"id", "register", "state"}), or null.
    nlohmann::json holder_json(const std::string& nozzle);
    // Told of each durable line with the authorisation as it left it (the
    // audit); before load.
    void set_listener(std::function<void(const cli::Authorization&, const cli::Line&)> listener) {
        listener_ = std::move(listener);
    }

private:
    // Appends a line durably; false with the reason.
    bool write(const cli::Line& line, std::string& why);
    static nlohmann::json to_json(const cli::Authorization& a);

    std::mutex mutex_;
    cli::Authorizations book_;
    cli::DurableFile* journal_ = nullptr;
    std::int64_t reads_ = 0;
    std::map<std::int64_t, std::int64_t> opened_at_read_;  // id -> the reads counted when it opened
    std::function<void(const cli::Authorization&, const cli::Line&)> listener_;
};

}  // namespace vn::server
