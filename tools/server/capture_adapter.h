// The capture library's step (tools/capture/capture.h), the same code the
// client runs, driven by the server: this adapter is the only place that
// knows its interfaces. The step's controller is the DLL client's export
// controller with the station's back-off before every open; between the
// step's phases (before each read, and while it waits) the station's
// schedule serves the queue and the poll, never inside a phase (a store
// and its acknowledgement, a settle and its read). The step's typed events
// go to the station as they come, once their journal lines are durable.
#pragma once

#include <string>

#include "capture.h"
#include "station.h"

namespace vn::server {

// Runs the capture until the station stops (or the journal cannot be
// written); returns how it ended.
std::string run_capture(Station& station, const cli::JournalState& state, cli::DurableFile& journal);

}  // namespace vn::server
