// The station's commands as request handlers ask for them: the nozzle
// modes, a price, a preset, the totals, a price read and `call`, each one
// or two exports and a judgement of the library's answer (200, 409 with
// the refusal's letter, 503 with the link down, 504 without an
// acknowledgement).
//
// The mode, price and preset commands go out as the frames their named
// exports send (AutorizaAbast, BloqueiaBico, AutoLibera, ParaBomba,
// AlteraPreco, Preset), built by the library's protocol code with the
// export's time-out, through the library's raw exchange EnviaComando: the
// server then reads the echo itself, with the library's reading, and can
// name a refusal whose reason letter the exports' codes do not have (they
// give it 0, as silence): 409 "?" with the letter in the detail.
//
// Controller thread only: they run as jobs of the schedule's queue
// (schedule.h), which decides when; they do not know the queue, the poll
// or the capture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "controller.h"
#include "forecourt.h"
#include "link_watch.h"
#include "protocol/nozzle_frames.h"

namespace vn::server {

class Commands {
public:
    Commands(LinkWatch& link, Forecourt& forecourt) : link_(link), forecourt_(forecourt) {}

    // mode: 'A' authorise, 'B' block, 'L' free, anything else stop.
    Result mode(int position, char mode);
    // AlteraPreco alone: its read-back is a job of its own (station.h).
    Result price(int position, double price, int decimals);
    Result preset(int position, double value);
    Result totals(int position);
    // Reads the nozzle's price now; the forecourt records it.
    Result read_price(int position);
    Result call(const std::vector<std::string>& args);

private:
    Result judge(const char* what, int position, const protocol::Echo& echo);
    Result nozzle_command(const char* what, int position, const protocol::NozzleCommand& command,
                          const std::optional<std::string>& fields);
    Result link_down() const;

    LinkWatch& link_;
    Forecourt& forecourt_;
};

}  // namespace vn::server
