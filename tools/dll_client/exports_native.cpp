// The export table in the native build: the core is linked in, so the
// table holds the exports' own addresses; loading the library is what
// DllMain does for the DLL.
#include <cstdio>
#include <cstdlib>

#include "boundary/lib_string.h"
#include "core/library.h"
#include "exports.h"

namespace vn::cli {
namespace {

Exports g_exports;

}  // namespace

bool load_exports(const LoadOptions& options, std::string& error) {
    LibraryOptions lib = default_library_options();
    lib.serial_device_dir = options.serial_device_dir;
    Library::load(lib);
    if (!Library::get()) {
        error = "the library did not load";
        return false;
    }
#define VN_CLI_SYMBOL(family, name, hints) g_exports.name = &::name;
    VN_CLI_EXPORTS(VN_CLI_SYMBOL)
#undef VN_CLI_SYMBOL
    g_exports.teste2 = &::teste2;
    return true;
}

void unload_exports() {
    g_exports = Exports{};
    Library::unload();
}

const Exports& exports() { return g_exports; }

void give_back_text(LibString text) { libstr::release(text); }

void missing_export(const char* name) {
    std::fprintf(stderr, "veltranova-cli: the library has no export %s\n", name);
    std::exit(3);
}

}  // namespace vn::cli
