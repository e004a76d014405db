// The library's process-wide state, from load to unload: the two link
// objects, the trace log and the exchange engine over them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/trace.h"
#include "link/links.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace vn {

// Where the trace marker and trace files live. The DLL uses the root of
// drive C:; the native build takes them from its tests.
struct TracePaths {
    std::string marker;
    std::string file_prefix;
};
TracePaths default_trace_paths();
// Native build only: where the trace marker and files are looked for.
void set_default_trace_paths(const TracePaths& paths);

class Library {
public:
    // Load: the conversion settings are the library's own constants; the
    // TCP client and the serial port objects are created (a failure of
    // either leaves it missing and the other still created). Nothing is
    // opened. Loading twice keeps the first state.
    static void load();
    static void load(LinkFactory& links, Clock& clock, FileSystem& files);
    // Unload: the TCP client is closed and the serial port object destroyed
    // (which closes the port).
    static void unload();
    // The loaded library, or nullptr.
    static Library* get();

    SerialPort* serial() { return serial_.get(); }
    TcpClient* tcp() { return tcp_.get(); }
    Engine& engine() { return *engine_; }
    Trace& trace() { return trace_; }
    FileSystem& files() { return files_; }
    Clock& clock() { return clock_; }

    // The link operations behind the open, close and state exports.
    bool open_serial(std::uint8_t number);
    bool close_serial();  // true: still open
    bool open_tcp(const std::string& host, std::int32_t port);
    bool close_tcp();  // true: no longer connected
    bool serial_connected() const { return serial_ && serial_->connected(); }
    bool tcp_connected() const { return tcp_ && tcp_->connected(); }
    bool any_connected() const { return serial_connected() || tcp_connected(); }
    // "(&T99N3A)", 500 ms: false for the empty reply, "DESCONECTADO" and
    // "FALHA ENVIO"; anything else counts as an answer.
    bool probe_controller();

    Library(LinkFactory& links, Clock& clock, FileSystem& files);
    ~Library();

private:
    Clock& clock_;
    FileSystem& files_;
    Trace trace_;
    std::unique_ptr<TcpClient> tcp_;
    std::unique_ptr<SerialPort> serial_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace vn
