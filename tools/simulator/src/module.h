// The identification module behind the controller, a subject of the station
// of its own: its tag table, the identifications it reads, its status
// text, modes, activations and clock. Its frames ("?" as their second
// character) and control commands reach it through the station's tables;
// it sees the rest of the station (nozzles, refusals, records) through the
// StationModel it is handed.
#pragma once

#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace vsim {

class StationModel;
struct StationRequest;

class IdentificationModule {
public:
    // An entry of the tag table.
    struct TagEntry {
        std::string address;  // the two characters of the save frame
        std::string tag;      // 16 characters
        std::string data;     // 16 characters: four fields of 4
    };

    // An identification the module has read, waiting for "(?A" and "(?I".
    struct Identification {
        std::string letter = "A";  // character 2 of the reply
        std::string tag;           // 16
        std::string pairs;         // 10: five pairs
        std::string number;        // 4
        std::string spare = "00";  // 2
        int reads = 0;
    };

    // Its frames: `params` as the station's command table cut them.
    std::optional<std::string> on_table(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_read_tag(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_config(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_ident(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_status(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_next(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_mode(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_action(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_time(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_record(StationModel& s, const StationRequest& req);
    std::optional<std::string> on_display(StationModel& s, const StationRequest& req);

    // Its control commands.
    std::string ctl_tag(StationModel& s, const std::string& arg);
    std::string ctl_tags(StationModel& s, const std::string& arg);
    std::string ctl_ident(StationModel& s, const std::string& arg);
    std::string ctl_module(StationModel& s, const std::string& arg);

    // What it holds (read and written by station files too).
    std::map<int, TagEntry> tags;  // by table position, 1 ...
    std::deque<Identification> idents;
    int acks = 0;                                // "(?I" received
    std::string status = std::string(32, '0');   // the 32 characters of "(?S"
    std::map<std::string, char> modes;           // the letter of the last "(?M", by the code as sent
    std::map<std::string, std::string> actions;  // the two values of the last "(?P", by code
    std::time_t clock_offset = 0;                // the module's clock minus the host's

private:
    // A table reply, 52 characters: "(" + two letters + position + the entry.
    static std::string entry_reply(const char* letters, int pos, const TagEntry& e);
};

}  // namespace vsim
