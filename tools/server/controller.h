// What the API's routes need of the station, and nothing more: the one
// queue in front of the controller, the forecourt as it is known, the
// stored sales, and the jobs that talk to the controller. The station
// (station.h) is the one real implementation; the API's fuzz target
// (tests/fuzz/api_fuzz.cpp) puts a fake behind it that records every job.
//
// Also the small facts both sides share: a job's result as a JSON value
// with its HTTP status, and nozzle codes. No I/O here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "log.h"
#include "veltranova.h"

namespace vn::server {

// A response body and its HTTP status, made on the controller thread. The
// body is a JSON value; `text` is set instead when the body was serialised
// once elsewhere (call's report) and is passed on as it is.
struct Result {
    unsigned status = 200;
    nlohmann::json body;
    std::string text;
};

inline Result error_result(unsigned status, const std::string& error, const std::string& detail) {
    return {status, nlohmann::json{{"error", error}, {"detail", detail}}, {}};
}

// The nozzle code of a position: two uppercase hexadecimal digits (10: "0A").
inline std::string nozzle_code(int position) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(position) & 0xFFu);
    return buf;
}

// The position of a code ("0a" and "0A" alike); 0 when it is not two
// hexadecimal digits of a position 1-48.
inline int nozzle_position(const std::string& code) {
    if (code.size() != 2) return 0;
    int v = 0;
    for (char c : code) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return 0;
        v = v * 16 + d;
    }
    return v >= 1 && v <= VELTRANOVA_POSITIONS ? v : 0;
}

// A page of the stored sales: each sale's JSON object as the journal's
// export wrote it (serialised once, figures exactly as stored), the cursor
// to continue from, and whether more follow.
struct SalesPage {
    std::vector<std::string> sales;
    std::int64_t next_after = 0;
    bool more = false;
};

class Controller {
public:
    virtual ~Controller() = default;

    // The one queue: run on the controller thread, or expired when the job
    // waited too long; false when the queue is full or stopping (neither is
    // called then).
    virtual bool post(std::function<void()> run, std::function<void()> expired) = 0;

    // From memory, no exchange.
    virtual bool has_nozzle(int position) const = 0;
    virtual int price_decimals() const = 0;
    virtual std::string forecourt_json() = 0;
    virtual std::string health_json() = 0;
    // state: "" every sale, else only those in that state now.
    virtual SalesPage sales(std::int64_t after, std::size_t limit, const std::string& state) = 0;

    // ---- sale states and registers (sale_book.h): on the request's thread ----
    // One sale's JSON object; "" when no sale has that number.
    virtual std::string sale(std::int64_t seq) = 0;
    // A register's lock, unlock or clear of a sale, answered once its
    // journal line is durable (kind: "lock", "unlock", "clear").
    virtual Result change_state(std::int64_t seq, const std::string& kind, const std::string& name,
                                std::int64_t seconds, const std::string& payment) = 0;
    // A command as it was answered, for the log and the audit.
    virtual void note_command(const std::string& name, const std::string& what, const std::string& detail,
                              unsigned status) = 0;
    virtual std::string audit_json(std::int64_t after, std::size_t limit) = 0;
    // On the controller thread, before an authorisation is sent: a refusal
    // when the nozzle has as many payable sales as --max-unpaid allows.
    virtual std::optional<Result> unpaid_refusal(int position) = 0;

    // ---- authorisations (auth_desk.h): on the controller thread ----
    // A register's authorisation of a nozzle: the "asked" line durable,
    // then send() (the preset and AutorizaAbast as one job), then its
    // "open" line; 409 while another register's holds the nozzle. limit:
    // "amount:50.00", "volume:20" or "".
    virtual Result authorize(int position, const std::string& name, const std::string& limit,
                             const std::function<Result()>& send) = 0;
    // A register's cancel of its open authorisation (the stop, or the
    // block, sent); 404 unknown, 409 ended or another register's.
    virtual Result cancel_authorization(std::int64_t id, const std::string& name) = 0;
    // Before a free (AutoLibera) or a preset (what: "free", "preset"; for
    // a call, the export that would authorise, free or preset): a
    // refusal while another register's authorisation holds the nozzle (the
    // fuelling a free released would end that one, charged to the other
    // register; a preset would change the limit it was given).
    virtual std::optional<Result> held_refusal(int position, const std::string& name, const char* what) = 0;
    // One authorisation's JSON object, from memory; "" when no authorisation
    // has that id.
    virtual std::string authorization(std::int64_t id) = 0;

    // What the controller takes a preset's six characters to mean: a
    // volume or an amount (--preset-unit). The station says it.
    virtual bool presets_amount() const { return false; }

    // Jobs: on the controller thread only.
    virtual Result mode(int position, char mode) = 0;
    virtual Result price(int position, double price, int decimals) = 0;
    virtual Result preset(int position, double value) = 0;
    virtual Result totals(int position) = 0;
    virtual Result read_price(int position) = 0;
    virtual Result call(const std::vector<std::string>& args) = 0;
};

}  // namespace vn::server
