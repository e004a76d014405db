// The library's process-wide state, from load to unload: the two link
// objects, the trace log and the exchange engine over them. State only:
// what the exports do with it lives in src/exports.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "engine/trace.h"
#include "link/device.h"
#include "link/links.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"

namespace vn {

class Library {
public:
    // Load: the conversion settings are the library's own constants; the
    // TCP client and the serial port objects are created; nothing is
    // opened. Loading twice keeps the first state. The first form uses the
    // system's links, clock and files.
    static void load(const LibraryOptions& options = default_library_options());
    static void load(LinkFactory& links, Clock& clock, FileSystem& files,
                     const LibraryOptions& options = default_library_options());
    // Unload: the TCP client is closed and the serial port closed.
    static void unload();
    // The loaded library, or nullptr. Safe from any thread while loaded.
    static Library* get();

    SerialPort& serial() { return serial_; }
    TcpClient& tcp() { return tcp_; }
    Engine& engine() { return engine_; }
    Trace& trace() { return trace_; }
    FileSystem& files() { return files_; }
    Clock& clock() { return clock_; }

    Library(std::unique_ptr<LinkFactory> owned, LinkFactory& links, Clock& clock, FileSystem& files,
            const LibraryOptions& options);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    std::unique_ptr<LinkFactory> owned_links_;  // the system's factory, when the library made it
    Clock& clock_;
    FileSystem& files_;
    Trace trace_;
    TcpClient tcp_;
    SerialPort serial_;
    Engine engine_;
};

}  // namespace vn
