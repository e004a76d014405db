// What a library is told when it loads: where the trace marker and the
// trace files are, and where serial ports are found. The platform gives
// the defaults (the DLL: the root of drive C: and the system's COM ports);
// the native build's tests and tools pass their own.
#pragma once

#include <string>

namespace vn {

struct LibraryOptions {
    std::string trace_marker;       // tracing is on while this file exists
    std::string trace_file_prefix;  // + "ddmm-hh" + ".log"
    // Native build: the folder in which "COMn" is the device link "comn";
    // empty for the system's own ports. Not used by the DLL.
    std::string serial_device_dir;
    // Drains end once nothing is outstanding (engine/engine.h). Off unless
    // the environment variable VELTRANOVA_QUICK_DRAIN is "1" when the
    // library loads.
    bool quick_drain = false;
    // Drains count the time the line has already been seen quiet since the
    // engine last listened (engine/engine.h). Off unless the environment
    // variable VELTRANOVA_QUIET_DRAIN is "1" when the library loads.
    bool quiet_drain = false;
};

// The environment's settings of the drains: VELTRANOVA_QUICK_DRAIN=1,
// VELTRANOVA_QUIET_DRAIN=1.
bool quick_drain_from_environment();
bool quiet_drain_from_environment();

LibraryOptions default_library_options();

}  // namespace vn
