// The export table from veltranova.dll, loaded as a station application
// loads it: LoadLibrary, then GetProcAddress by name.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "exports.h"
#include "os.h"

namespace vn::cli {
namespace {

HMODULE g_dll = nullptr;
Exports g_exports;

template <class F>
void find(F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_dll, name)));
}

}  // namespace

bool load_exports(const LoadOptions& options, std::string& error) {
    g_dll = LoadLibraryA(options.dll.c_str());
    if (!g_dll) {
        error = "cannot load " + options.dll + ": " + os::error_text(GetLastError());
        return false;
    }
#define VN_CLI_FIND(family, name, hints) find(g_exports.name, #name);
    VN_CLI_EXPORTS(VN_CLI_FIND)
#undef VN_CLI_FIND
    find(g_exports.teste2, "teste2");
    return true;
}

void unload_exports() {
    g_exports = Exports{};
    if (g_dll) FreeLibrary(g_dll);
    g_dll = nullptr;
}

const Exports& exports() { return g_exports; }

void give_back_text(LibString) {}

void missing_export(const char* name) {
    std::fprintf(stderr, "veltranova-cli: the DLL does not export %s\n", name);
    std::exit(3);
}

}  // namespace vn::cli
