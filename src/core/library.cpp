/*
 * Keeps the one process-wide Library behind an atomic pointer: load fills it, get reads it, unload
 * empties it; a load that throws leaves it null.
 */
#include "core/library.h"

#include <atomic>
#include <new>

namespace vn {
namespace {
std::atomic<Library*> g_library{nullptr};
}

// Members initialise in declaration order, so engine_ comes last, after the links, clock and trace
// it is built from.
Library::Library(std::unique_ptr<LinkFactory> owned, LinkFactory& links, Clock& clock, FileSystem& files,
                 const LibraryOptions& options)
    : owned_links_(std::move(owned)),
      clock_(clock),
      files_(files),
      trace_(files, clock, options.trace_marker, options.trace_file_prefix),
      tcp_(links),
      serial_(links),
      engine_(serial_, tcp_, clock_, trace_) {
    engine_.set_quick_drain(options.quick_drain);
    engine_.set_quiet_drain(options.quiet_drain);
}

Library::~Library() {
    tcp_.close();
    serial_.close();
}

void Library::load(const LibraryOptions& options) {
    if (g_library.load()) return;
    try {
        std::unique_ptr<LinkFactory> links = system_link_factory(options.serial_device_dir);
        // Bound before the move empties links; the factory itself stays put, so ref remains valid.
        LinkFactory& ref = *links;
        g_library.store(new Library(std::move(links), ref, system_clock(), system_files(), options));
    } catch (...) {
        g_library.store(nullptr);
    }
}

// Nothing is owned here: clock and files are kept by reference and must outlive the library.
void Library::load(LinkFactory& links, Clock& clock, FileSystem& files, const LibraryOptions& options) {
    if (g_library.load()) return;
    try {
        g_library.store(new Library(nullptr, links, clock, files, options));
    } catch (...) {
        g_library.store(nullptr);
    }
}

// The pointer is cleared before the destructor runs; a second unload deletes null, which does
// nothing.
void Library::unload() { delete g_library.exchange(nullptr); }

Library* Library::get() { return g_library.load(); }

}  // namespace vn
