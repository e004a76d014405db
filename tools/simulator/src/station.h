// The simulated station behind the controller: the owner of its subjects
// (the forecourt's nozzles and fuelling, the sale buffer, the record store
// with the controller's clock, the identification module), of the tables
// that lead a frame or a control command to one of them, and of the rules
// they share (a sale's defaults, station files). Knows nothing about
// transports; it takes one complete frame and gives the controller's
// answer, or nothing when the controller stays silent.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt.h"
#include "module.h"
#include "records.h"
#include "sale.h"
#include "sale_buffer.h"

namespace vsim {

struct JsonValue;

// A sale field of the "sale" control command and of station files: its
// key, its width on the wire and where SaleFields keeps it ("seconds" and
// "letter" are not in the table: a decimal number written as four
// hexadecimal digits, and the letter of both identified layouts).
struct SaleFieldSpec {
    const char* key;
    std::size_t width;
    std::string SaleFields::*member;
};
const std::vector<SaleFieldSpec>& sale_field_specs();

// Sets the field `key` as "sale KEY=VALUE" does: digits shorter than the
// field are filled with "0" on the left, anything else must have its width.
// The reason of a refusal, or "".
std::string set_sale_field(SaleFields& fields, const std::string& key, const std::string& value);

// Reads FIELD=VALUE words into `fields` as "sale" does; the keys given go
// to `keys`. The reason of the first error, or "".
std::string parse_sale_fields(const std::vector<std::string>& words, SaleFields& fields,
                              std::vector<std::string>& keys);

// `value` fitted to a field of `width` characters as above; false when it
// does not fit.
bool fit_field(const std::string& value, std::size_t width, std::string& out);

// A frame that matched a row of the station's command table: the
// characters between the head and the checksum (or the closing ")" when
// there is none).
struct StationRequest {
    std::string params;
    bool checksummed;
};

class StationModel {
    friend class IdentificationModule;
    friend class SaleBuffer;
    friend class RecordStore;

public:
    static constexpr int kPositions = Forecourt::kPositions;

    // How a command row expects its checksum.
    enum class Checksum { none, required, optional };

    using Request = StationRequest;
    // A row's handler: the station's own, or one of a subject's.
    using Handler = std::optional<std::string> (*)(StationModel&, const Request&);

    struct Command {
        const char* head;  // "(&S", "(&T" ... the longest matching head wins
        Checksum checksum;
        Handler handler;
        const char* what;  // one line for the help text
    };

    // The dispatch table: to teach the controller a command, add a row.
    static const std::vector<Command>& commands();

    // A control command of the station: `arg` is everything after the
    // command word and its space; the answer ends in "ok\n" or "err ...\n".
    using ControlHandler = std::string (*)(StationModel&, const std::string& arg);

    struct ControlCommand {
        const char* name;
        ControlHandler handler;
        const char* usage;  // "sale LAYOUT[,LAYOUT...] [FIELD=VALUE ...]"
        const char* help;   // what it does, lines of at most 72 characters
    };

    static const std::vector<ControlCommand>& control_commands();

    using TotalForm = Forecourt::TotalForm;
    using Nozzle = Forecourt::Nozzle;
    using Customer = Forecourt::Customer;

    // The clock of the fuelling, in milliseconds of a steady clock; tests
    // give one of their own.
    using TimeSource = Forecourt::TimeSource;
    void set_time_source(TimeSource source) { forecourt_.set_time_source(source); }
    // Moves the fuelling on to now: displays rise, presets stop pumps,
    // scenario customers lift and hang. handle() and control() call it.
    void advance() { forecourt_.advance(*this); }
    // True while anything moves with time: a lifted nozzle or a scenario.
    bool moving() const { return forecourt_.moving(); }

    using Sale = SaleBuffer::Sale;
    using Presentation = SaleBuffer::Presentation;
    using AckReply = SaleBuffer::AckReply;

    using Record = RecordStore::Record;

    using TagEntry = IdentificationModule::TagEntry;
    using Identification = IdentificationModule::Identification;

    StationModel();

    // Back to the state the simulator starts with.
    void reset();

    // The answer to one complete frame "(" ... ")", or nothing: unknown
    // frames, wrong checksums and invalid fields are not answered.
    std::optional<std::string> handle(const std::string& frame);

    // Station files (station_file.cpp): the whole station as a JSON text.
    // load_json reads a station of its own and takes it only when the whole
    // text is right: on an error `err` is "LINE:COLUMN: what" and this
    // station stays as it was. What a file leaves out is as at start; the
    // counts, refusals and queued presentations start afresh.
    bool load_json(std::string_view text, std::string& err);
    std::string save_json() const;
    // The same with a file; errors begin with "PATH:".
    bool load_file(const std::string& path, std::string& err);
    bool save_file(const std::string& path, std::string& err) const;

    // Runs a station control command; nothing when `name` is not one.
    std::optional<std::string> control(const std::string& name, const std::string& arg);

    // Nozzle positions are 1..48; the nozzle code on the wire is the position
    // as two uppercase hex digits ("01" .. "30").
    const Nozzle& nozzle(int pos) const { return forecourt_.nozzle(pos); }
    Nozzle& nozzle(int pos) { return forecourt_.nozzle(pos); }
    char state(int pos) const { return nozzle(pos).state; }
    void set_state(int pos, char letter) { nozzle(pos).state = letter; }
    std::string state_letters() const { return forecourt_.state_letters(); }
    const std::string& price_digits(int pos) const { return nozzle(pos).price; }
    std::uint64_t volume_total(int pos) const { return nozzle(pos).volume; }
    std::uint64_t amount_total(int pos) const { return nozzle(pos).amount; }

    // Sale buffer. A read presents the oldest sale, an acknowledgement takes
    // it away. queue_sale fills the defaults of the fields not in `given`
    // (see the "sale" control command) and returns the sale.
    const Sale& queue_sale(std::vector<SaleLayout> layouts, SaleFields fields, const std::vector<std::string>& given) {
        return buffer_.queue(*this, std::move(layouts), std::move(fields), given);
    }
    const Sale& queue_raw_sale(std::string reply) { return buffer_.queue_raw(std::move(reply)); }
    std::size_t sales_waiting() const { return buffer_.sales.size(); }
    const std::deque<Sale>& sales() const { return buffer_.sales; }
    void queue_presentation(const Presentation& p) { buffer_.presentations.push_back(p); }
    std::size_t presentations_waiting() const { return buffer_.presentations.size(); }

    const AckReply& ack_reply() const { return buffer_.ack_reply; }
    // True when the last frame handle() took was an acknowledgement that
    // the ackreply frame answered.
    bool answered_ack() const { return buffer_.answered_ack; }
    // The longest wait a control command takes, in milliseconds.
    static constexpr long long kMaxDelayMs = 600000;

    // The controller's clock, "dd/mm/yyyy hh:mm".
    std::string clock_text() const { return store_.clock_text(); }

    // "(&T99N3A)", the link probe, is answered with the controller's serial
    // number in the totalizer reply form: "(TN99" + these digits + checksum.
    static constexpr const char* kSerialDigits = "00001771";

    // Parses a nozzle code, 0 when it is not one of ours.
    static int position_of(const std::string& code) { return Forecourt::position_of(code); }
    static std::string code_of(int pos) { return Forecourt::code_of(pos); }

private:
    std::optional<std::string> on_probe(const Request&);

    // The table rows' adapters: a member of the station, or of a subject.
    template <std::optional<std::string> (StationModel::*F)(const Request&)>
    static std::optional<std::string> own(StationModel& s, const Request& r) {
        return (s.*F)(r);
    }
    template <std::optional<std::string> (IdentificationModule::*F)(StationModel&, const Request&)>
    static std::optional<std::string> in_module(StationModel& s, const Request& r) {
        return (s.module_.*F)(s, r);
    }
    template <std::optional<std::string> (SaleBuffer::*F)(StationModel&, const Request&)>
    static std::optional<std::string> in_buffer(StationModel& s, const Request& r) {
        return (s.buffer_.*F)(s, r);
    }
    template <std::string (SaleBuffer::*F)(StationModel&, const std::string&)>
    static std::string buffer_ctl(StationModel& s, const std::string& arg) {
        return (s.buffer_.*F)(s, arg);
    }
    template <std::optional<std::string> (RecordStore::*F)(StationModel&, const Request&)>
    static std::optional<std::string> in_store(StationModel& s, const Request& r) {
        return (s.store_.*F)(s, r);
    }
    template <std::string (RecordStore::*F)(StationModel&, const std::string&)>
    static std::string store_ctl(StationModel& s, const std::string& arg) {
        return (s.store_.*F)(s, arg);
    }
    template <std::optional<std::string> (Forecourt::*F)(StationModel&, const Request&)>
    static std::optional<std::string> in_forecourt(StationModel& s, const Request& r) {
        return (s.forecourt_.*F)(s, r);
    }
    template <std::string (Forecourt::*F)(StationModel&, const std::string&)>
    static std::string forecourt_ctl(StationModel& s, const std::string& arg) {
        return (s.forecourt_.*F)(s, arg);
    }
    template <std::string (StationModel::*F)(const std::string&)>
    static std::string own_ctl(StationModel& s, const std::string& arg) {
        return (s.*F)(arg);
    }
    template <std::string (IdentificationModule::*F)(StationModel&, const std::string&)>
    static std::string module_ctl(StationModel& s, const std::string& arg) {
        return (s.module_.*F)(s, arg);
    }

    std::string ctl_load(const std::string& arg);
    std::string ctl_save(const std::string& arg);
    // Takes the station a file describes (station_file.cpp); throws the
    // place and reason of the first thing it refuses.
    void read_json(const JsonValue& doc);
    // Fills the fields not in `keys` as "sale" does, for sale or record `id`.
    void fill_defaults(SaleFields& f, const std::vector<std::string>& keys, int id, bool move_totals);

    std::time_t now() const { return store_.now(); }

    Forecourt forecourt_;
    SaleBuffer buffer_;
    RecordStore store_;
    IdentificationModule module_;
};

}  // namespace vsim
