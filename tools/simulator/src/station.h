// The simulated station behind the controller: nozzle positions with their
// states, modes, prices, presets, totalizers and running displays, the sale
// buffer, and the controller's clock. Knows nothing about transports; it
// takes one complete frame and gives the controller's answer, or nothing
// when the controller stays silent. Its control commands (the station part
// of the control channel) are a table too.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    static constexpr int kPositions = 48;

    // How a command row expects its checksum.
    enum class Checksum { none, required, optional };

    using Request = StationRequest;
    // A row's handler: the station's own, or one of a subject's (module_).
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

    // How a totalizer read is answered: 16 characters (8 digits), 18 (10
    // digits), or 18 only when the total does not fit in 8 digits.
    enum class TotalForm { automatic, short_form, long_form };

    struct Nozzle {
        char state = 'L';
        char mode = 'L';            // the last mode letter taken: A, B, L or S
        std::string price;          // four digits
        std::string field;          // the two characters after the nozzle code of the last "(&U"
        std::string preset;         // the six characters of the last "(&P", "" before any
        std::uint64_t volume = 0;   // hundredths of a litre
        std::uint64_t amount = 0;   // hundredths of money
        std::uint32_t display = 0;  // the running display, hundredths (four integer digits)
        TotalForm totals = TotalForm::automatic;
        std::string preset_tag;  // the identified preset "(?F<nz>P": tag, switches, value, number
        std::string ident;       // the identification setting of the last "(?CI0", "" before any
        // The fuelling life-cycle (fuelling.cpp).
        int flow = kDefaultFlow;    // litres per minute of the controller's time
        bool lifted = false;        // the nozzle is out of its holster
        double dispensed = 0;       // hundredths of a litre in this fuelling
        double flow_ms = 0;         // controller milliseconds it has flowed
        std::uint64_t limit = 0;    // hundredths at which it stops: the preset, 0 for none
        std::uint64_t stop_at = 0;  // hundredths at which the customer lets go, 0 for never
        std::string fuel_price;     // the price digits the fuelling is sold at
    };

    // A customer of a station file's scenario, at one nozzle, over and over:
    // waits `first` (then `every`) seconds, lifts the nozzle, is authorised
    // by the station at once (`auto_authorise`) or waits for the
    // authorisation up to `patience` seconds (0: for ever), takes `litres`
    // (or the preset, if smaller) and hangs up `hang` seconds after the
    // pump stopped. Times are the controller's, which "speed" scales.
    struct Customer {
        int position = 1;
        int litres = 20;
        int first = 0;
        int every = 30;
        int patience = 0;
        int hang = 3;
        bool auto_authorise = true;
        // Where the customer is.
        bool at_pump = false;
        double due = -1;         // controller ms of the next lift (-1: not yet planned)
        double since = 0;        // controller ms of the lift
        double stopped_at = -1;  // controller ms the pump stopped (-1: still flowing or waiting)
    };

    static constexpr int kDefaultFlow = 30;
    // The refusal letter of a price change while the nozzle fuels.
    static constexpr char kFuellingRefusal = 'b';

    // The clock of the fuelling, in milliseconds of a steady clock; tests
    // give one of their own.
    using TimeSource = std::int64_t (*)();
    void set_time_source(TimeSource source) { time_source_ = source; }
    // Moves the fuelling on to now: displays rise, presets stop pumps,
    // scenario customers lift and hang. handle() and control() call it.
    void advance();
    // True while anything moves with time: a lifted nozzle or a scenario.
    bool moving() const;
    int speed() const { return speed_; }

    using Sale = SaleBuffer::Sale;
    using Presentation = SaleBuffer::Presentation;
    using AckReply = SaleBuffer::AckReply;

    // The refusal of the next mode, price or preset command, or of the
    // identification module's mode or activation command.
    struct Refusal {
        char kind;    // 'M', 'U', 'P'; the module's 'm' (mode) and 'a' (activation)
        char letter;  // "(M?" + letter + ")"
        int pos;      // 0: any nozzle
        bool always;  // until "refuse off", else once
    };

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
    const Nozzle& nozzle(int pos) const { return nozzles_[static_cast<std::size_t>(pos - 1)]; }
    Nozzle& nozzle(int pos) { return nozzles_[static_cast<std::size_t>(pos - 1)]; }
    char state(int pos) const { return nozzle(pos).state; }
    void set_state(int pos, char letter) { nozzle(pos).state = letter; }
    std::string state_letters() const;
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
    static int position_of(const std::string& code);
    static std::string code_of(int pos);

private:
    std::optional<std::string> on_probe(const Request&);
    std::optional<std::string> on_total(const Request&);
    std::optional<std::string> on_status(const Request&);
    std::optional<std::string> on_display(const Request&);
    std::optional<std::string> on_mode(const Request&);
    std::optional<std::string> on_price(const Request&);
    std::optional<std::string> on_preset(const Request&);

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
    template <std::string (StationModel::*F)(const std::string&)>
    static std::string own_ctl(StationModel& s, const std::string& arg) {
        return (s.*F)(arg);
    }
    template <std::string (IdentificationModule::*F)(StationModel&, const std::string&)>
    static std::string module_ctl(StationModel& s, const std::string& arg) {
        return (s.module_.*F)(s, arg);
    }

    // The refusal for a command of `kind` on `pos`, if one is due.
    std::optional<std::string> refusal(char kind, int pos);

    std::string ctl_state(const std::string& arg);
    std::string ctl_nozzle(const std::string& arg);
    std::string ctl_nozzles(const std::string& arg);
    std::string ctl_refuse(const std::string& arg);
    std::string ctl_load(const std::string& arg);
    std::string ctl_save(const std::string& arg);
    std::string ctl_lift(const std::string& arg);
    std::string ctl_hang(const std::string& arg);
    std::string ctl_flow(const std::string& arg);
    std::string ctl_speed(const std::string& arg);
    std::string ctl_fuelling(const std::string& arg);
    std::string ctl_scenario(const std::string& arg);
    // The life-cycle steps (fuelling.cpp). lift: false when already lifted.
    bool lift(int pos, bool auto_authorise, std::uint64_t stop_at);
    // Hangs a lifted nozzle up: a fuelling that dispensed becomes a sale.
    void hang(int pos);
    void start_fuelling(Nozzle& n);
    // The fuelling's answer to a mode command on a lifted nozzle; false
    // when the nozzle is not lifted (the plain mode rules apply).
    bool mode_while_lifted(Nozzle& n, char mode);
    void flow_for(Nozzle& n, double ms);
    std::uint64_t fuel_cap(const Nozzle& n) const;
    std::string fuelling_line(int pos) const;
    // Takes the station a file describes (station_file.cpp); throws the
    // place and reason of the first thing it refuses.
    void read_json(const JsonValue& doc);
    std::string nozzle_line(int pos) const;
    // Fills the fields not in `keys` as "sale" does, for sale or record `id`.
    void fill_defaults(SaleFields& f, const std::vector<std::string>& keys, int id, bool move_totals);

    std::time_t now() const { return store_.now(); }

    std::vector<Nozzle> nozzles_;
    SaleBuffer buffer_;
    std::vector<Refusal> refusals_;
    RecordStore store_;

    IdentificationModule module_;

    // The fuelling.
    TimeSource time_source_ = nullptr;  // nullptr: the steady clock
    int speed_ = 1;                     // controller time per real time
    std::int64_t last_real_ms_ = -1;    // the real time of the last advance (-1: none yet)
    double controller_ms_ = 0;          // the controller's fuelling time
    std::vector<Customer> customers_;
    SaleLayout fuel_layout_ = SaleLayout::long_form;  // the layout of a fuelling's sale
};

}  // namespace vsim
