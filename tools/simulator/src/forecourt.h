// The forecourt behind the controller, a subject of the station: the 48
// nozzle positions with their states, modes, prices, presets, totalizers
// and running displays, the refusals of their commands, and the fuelling
// life-cycle with a station file's customers (fuelling.cpp). Its frames and
// control commands reach it through the station's tables; a fuelling's sale
// goes to the station's sale buffer through the StationModel it is handed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sale.h"

namespace vsim {

class StationModel;
struct StationRequest;

class Forecourt {
public:
    static constexpr int kPositions = 48;
    static constexpr int kDefaultFlow = 30;
    // The refusal letter of a price change while the nozzle fuels.
    static constexpr char kFuellingRefusal = 'b';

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

    // The refusal of the next mode, price or preset command, or of the
    // identification module's mode or activation command.
    struct Refusal {
        char kind;    // 'M', 'U', 'P'; the module's 'm' (mode) and 'a' (activation)
        char letter;  // "(M?" + letter + ")"
        int pos;      // 0: any nozzle
        bool always;  // until "refuse off", else once
    };

    // The clock of the fuelling, in milliseconds of a steady clock; tests
    // give one of their own.
    using TimeSource = std::int64_t (*)();

    Forecourt();

    // Back to the nozzles the simulator starts with, no refusals, no
    // customers; the time source stays.
    void reset();

    // Its frames.
    std::optional<std::string> on_total(StationModel& s, const StationRequest& req);    // (&T
    std::optional<std::string> on_status(StationModel& s, const StationRequest& req);   // (&S
    std::optional<std::string> on_display(StationModel& s, const StationRequest& req);  // (&V
    std::optional<std::string> on_mode(StationModel& s, const StationRequest& req);     // (&M
    std::optional<std::string> on_price(StationModel& s, const StationRequest& req);    // (&U
    std::optional<std::string> on_preset(StationModel& s, const StationRequest& req);   // (&P

    // Its control commands.
    std::string ctl_state(StationModel& s, const std::string& arg);
    std::string ctl_nozzle(StationModel& s, const std::string& arg);
    std::string ctl_nozzles(StationModel& s, const std::string& arg);
    std::string ctl_refuse(StationModel& s, const std::string& arg);
    std::string ctl_lift(StationModel& s, const std::string& arg);
    std::string ctl_hang(StationModel& station, const std::string& arg);
    std::string ctl_flow(StationModel& s, const std::string& arg);
    std::string ctl_speed(StationModel& s, const std::string& arg);
    std::string ctl_fuelling(StationModel& s, const std::string& arg);
    std::string ctl_scenario(StationModel& s, const std::string& arg);

    // The refusal for a command of `kind` on `pos`, if one is due (once-only
    // refusals are used up).
    std::optional<std::string> refusal(char kind, int pos);

    // Moves the fuelling on to now: displays rise, presets stop pumps,
    // scenario customers lift and hang (their sales go to `station`).
    void advance(StationModel& station);
    // True while anything moves with time: a lifted nozzle or a scenario.
    bool moving() const;
    void set_time_source(TimeSource source) { time_source_ = source; }

    // Nozzle positions are 1..48; the nozzle code on the wire is the position
    // as two uppercase hex digits ("01" .. "30").
    const Nozzle& nozzle(int pos) const { return nozzles[static_cast<std::size_t>(pos - 1)]; }
    Nozzle& nozzle(int pos) { return nozzles[static_cast<std::size_t>(pos - 1)]; }
    std::string state_letters() const;

    // Parses a nozzle code, 0 when it is not one of ours.
    static int position_of(const std::string& code);
    static std::string code_of(int pos);

    // What it holds (read and written by station files too).
    std::vector<Nozzle> nozzles;
    std::vector<Refusal> refusals;
    int speed = 1;  // controller time per real time
    std::vector<Customer> customers;
    SaleLayout fuel_layout = SaleLayout::long_form;  // the layout of a fuelling's sale

private:
    // The life-cycle steps (fuelling.cpp). lift: false when already lifted.
    bool lift(int pos, bool auto_authorise, std::uint64_t stop_at);
    // Hangs a lifted nozzle up: a fuelling that dispensed becomes a sale of
    // `station`.
    void hang(StationModel& station, int pos);
    void start_fuelling(Nozzle& n);
    // The fuelling's answer to a mode command on a lifted nozzle; false
    // when the nozzle is not lifted (the plain mode rules apply).
    bool mode_while_lifted(Nozzle& n, char mode);
    void flow_for(Nozzle& n, double ms);
    std::uint64_t fuel_cap(const Nozzle& n) const;
    std::string fuelling_line(int pos) const;
    std::string nozzle_line(int pos) const;

    TimeSource time_source_ = nullptr;  // nullptr: the steady clock
    std::int64_t last_real_ms_ = -1;    // the real time of the last advance (-1: none yet)
    double controller_ms_ = 0;          // the controller's fuelling time
};

}  // namespace vsim
