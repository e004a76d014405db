// The simulated station behind the controller: nozzle positions, the sale
// buffer, totalizers, prices, modes and the controller's clock. Knows
// nothing about transports; it takes one complete frame and gives the
// controller's answer, or nothing when the controller stays silent.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vsim {

class StationModel {
public:
    static constexpr int kPositions = 48;

    // How a command row expects its checksum.
    enum class Checksum { None, Required, Optional };

    // A frame that matched a row: the characters between the head and the
    // checksum (or the closing ")" when there is none).
    struct Request {
        std::string params;
        bool checksummed;
    };

    using Handler = std::optional<std::string> (StationModel::*)(const Request&);

    struct Command {
        const char* head;  // "(&S", "(&T" ... the longest matching head wins
        Checksum checksum;
        Handler handler;
        const char* what;  // one line for the help text
    };

    // The dispatch table: to teach the controller a command, add a row.
    static const std::vector<Command>& commands();

    StationModel();

    // Back to the state the simulator starts with.
    void reset();

    // The answer to one complete frame "(" ... ")", or nothing: unknown
    // frames, wrong checksums and invalid fields are not answered.
    std::optional<std::string> handle(const std::string& frame);

    // Nozzle positions are 1..48; the nozzle code on the wire is the position
    // as two uppercase hex digits ("01" .. "30").
    char state(int pos) const { return states_[pos - 1]; }
    void setState(int pos, char letter) { states_[pos - 1] = letter; }
    std::string stateLetters() const { return std::string(states_.begin(), states_.end()); }
    const std::string& priceDigits(int pos) const { return prices_[pos - 1]; }
    std::uint64_t volumeTotal(int pos) const { return volume_[pos - 1]; }  // hundredths
    std::uint64_t amountTotal(int pos) const { return amount_[pos - 1]; }  // hundredths

    // Sale buffer: "(&A)" presents the oldest reply, "(&I)" takes it away.
    void queueSale(std::string reply) { sales_.push_back(std::move(reply)); }
    std::size_t salesWaiting() const { return sales_.size(); }

    // The controller's clock, "dd/mm/yyyy hh:mm".
    std::string clockText() const;

    // "(&T99N3A)", the link probe, is answered with the controller's serial
    // number in the totalizer reply form: "(TN99" + these digits + checksum.
    static constexpr const char* kSerialDigits = "00001771";

    // Parses a nozzle code, 0 when it is not one of ours.
    static int positionOf(const std::string& code);
    static std::string codeOf(int pos);

private:
    std::optional<std::string> onProbe(const Request&);
    std::optional<std::string> onTotal(const Request&);
    std::optional<std::string> onStatus(const Request&);
    std::optional<std::string> onSale(const Request&);
    std::optional<std::string> onSale2(const Request&);
    std::optional<std::string> onNext(const Request&);
    std::optional<std::string> onDisplay(const Request&);
    std::optional<std::string> onMode(const Request&);
    std::optional<std::string> onPrice(const Request&);
    std::optional<std::string> onTime(const Request&);
    std::optional<std::string> onDate(const Request&);

    std::time_t now() const;
    void setClock(int day, int month, int year, int hour, int minute, bool date, bool time);

    std::vector<char> states_;
    std::vector<std::string> prices_;       // four digits each
    std::vector<std::uint64_t> volume_;     // hundredths of a litre
    std::vector<std::uint64_t> amount_;     // hundredths of money
    std::vector<std::uint32_t> display_;    // running display, hundredths
    std::deque<std::string> sales_;
    std::time_t clockOffset_ = 0;           // controller clock minus host clock
};

}  // namespace vsim
