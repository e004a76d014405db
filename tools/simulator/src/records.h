// The controller's record store, events and clock, a subject of the
// station: see records.cpp.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "sale.h"

namespace vsim {

class StationModel;
struct StationRequest;

class RecordStore {
public:
    // A position of the record store: a standard (long form) or identified
    // record (the identified layout without its letter, 74 characters), or
    // a reply text as it stands.
    struct Record {
        SaleLayout layout = SaleLayout::long_form;
        SaleFields fields;
        std::string raw;
    };

    // Its frames.
    std::optional<std::string> on_time(StationModel& s, const StationRequest& req);    // (&H
    std::optional<std::string> on_date(StationModel& s, const StationRequest& req);    // (&CH02
    std::optional<std::string> on_record(StationModel& s, const StationRequest& req);  // (&LR, (?LR
    std::optional<std::string> on_event(StationModel& s, const StationRequest& req);   // (&LL

    // Its control commands.
    std::string ctl_record(StationModel& station, const std::string& arg);
    std::string ctl_records(StationModel& s, const std::string& arg);
    std::string ctl_event(StationModel& s, const std::string& arg);
    std::string ctl_events(StationModel& s, const std::string& arg);
    std::string ctl_clock(StationModel& s, const std::string& arg);

    // The reply of record position `number`; an empty position is a long
    // form of zeros (nozzle "00").
    std::string record_reply(int number) const;

    // The controller's clock: now, set, "dd/mm/yyyy hh:mm".
    std::time_t now() const;
    void set_clock(int day, int month, int year, int hour, int minute, bool date, bool time);
    std::string clock_text() const;
    // Moves a clock offset so that the clock shows the given fields.
    static void shift_clock(std::time_t& offset, int day, int month, int year, int hour, int minute, bool date,
                            bool time);
    static std::string clock_text(std::time_t offset);

    std::map<int, Record> records;
    std::map<std::string, std::string> events;  // by the number text of "(&LL", the reply as it stands
    std::time_t clock_offset = 0;               // controller clock minus host clock
};

}  // namespace vsim
