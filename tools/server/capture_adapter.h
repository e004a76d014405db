// The client's capture loop (tools/cli/capture.h), the same code the
// client runs, inside the server: this adapter is the only place that
// knows its interfaces. The loop's controller is the client's export
// controller, with the station's queue served before every sale read and
// the station's back-off before every open; its waits serve the queue; its
// journal lines reach the station (and the event clients) once they are
// durable.
#pragma once

#include <string>

#include "capture.h"
#include "station.h"

namespace vn::server {

// Runs the capture until the station stops (or the journal cannot be
// written); returns how it ended.
std::string run_capture(Station& station, const cli::JournalState& state, cli::DurableFile& journal);

}  // namespace vn::server
