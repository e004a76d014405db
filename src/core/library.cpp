#include "core/library.h"

#include <new>

#include "protocol/frame.h"

namespace vn {
namespace {
Library* g_library = nullptr;
}

Library::Library(LinkFactory& links, Clock& clock, FileSystem& files)
    : clock_(clock), files_(files), trace_(files, clock, "", "") {
    TracePaths paths = default_trace_paths();
    trace_.set_paths(std::move(paths.marker), std::move(paths.file_prefix));
    // Each object on its own: a failure of one leaves the other.
    tcp_.reset(new (std::nothrow) TcpClient(links));
    serial_.reset(new (std::nothrow) SerialPort(links));
    engine_ = std::make_unique<Engine>(serial_.get(), tcp_.get(), clock_, trace_);
}

Library::~Library() {
    if (tcp_) tcp_->close();
    serial_.reset();
}

void Library::load() { load(system_link_factory(), system_clock(), system_files()); }

void Library::load(LinkFactory& links, Clock& clock, FileSystem& files) {
    if (g_library) return;
    try {
        g_library = new Library(links, clock, files);
    } catch (...) {
        g_library = nullptr;
    }
}

void Library::unload() {
    delete g_library;
    g_library = nullptr;
}

Library* Library::get() { return g_library; }

bool Library::open_serial(std::uint8_t number) { return serial_ && serial_->open(number); }

bool Library::close_serial() { return serial_ && serial_->close(); }

bool Library::open_tcp(const std::string& host, std::int32_t port) { return tcp_ && tcp_->open(host, port); }

bool Library::close_tcp() { return !tcp_ || tcp_->close(); }

bool Library::probe_controller() {
    static const std::string probe = protocol::append_checksum("(&T99N");
    const std::string reply = engine_->exchange("SerialNumber", probe, 500);
    return !(reply.empty() || reply == kDisconnected || reply == kSendFailed);
}

}  // namespace vn
