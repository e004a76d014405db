// The library's exports as the client reaches them: one table of function
// pointers, filled from the DLL with GetProcAddress on Windows and from the
// core's own symbols in the native build. Every command goes through it.
//
// VN_CLI_EXPORTS is the one list, made from the export table: each row
// names the family, the export and how `call` treats its parameters (see
// call.h). The pointer types come from the declarations in veltranova.h, so
// a call through the table uses the export's own calling convention.
#pragma once

#include <cstddef>
#include <string>

#include "export_rows.h"
#include "veltranova.h"

// The rows come from the export table (src/win32/exports.tsv), through the
// generated export_rows.h: X(family, name, hints) for every export but the
// register one, family by family. hints has one character per parameter, "."
// for the default that the parameter's type gives (call.h lists them).
#define VN_CLI_IGNORE_ROW(family, name, hints)
#define VN_CLI_EXPORTS(X) VN_EXPORT_ROWS(X, VN_CLI_IGNORE_ROW)

namespace vn::cli {

struct Exports {
#define VN_CLI_POINTER(family, name, hints) decltype(&::name) name = nullptr;
    VN_CLI_EXPORTS(VN_CLI_POINTER)
#undef VN_CLI_POINTER
    // The one export with the register convention (its argument in EAX),
    // kept out of the generic rows.
#if defined(VELTRANOVA_REGISTER_API)
    decltype(&::teste2) teste2 = nullptr;
#endif
};

// The build stops when a row's hints and the header's declaration count
// the parameters differently.
template <class R, class... A>
constexpr std::size_t parameter_count(R(VELTRANOVA_API*)(A...)) {
    return sizeof...(A);
}
constexpr std::size_t hint_count(const char* hints) { return *hints ? 1 + hint_count(hints + 1) : 0; }
#define VN_CLI_CHECK_HINTS(family, name, hints)                  \
    static_assert(parameter_count(&::name) == hint_count(hints), \
                  #name ": the params of the export table and the header's parameters differ");
VN_CLI_EXPORTS(VN_CLI_CHECK_HINTS)
#undef VN_CLI_CHECK_HINTS

struct LoadOptions {
    std::string dll = "veltranova.dll";  // Windows: the DLL to load
    std::string serial_device_dir;       // native: the folder in which "COMn" is the device link "comn"
};

// Loads the library and fills the table; false with a reason when the
// library cannot be loaded. An export the DLL lacks stays null.
bool load_exports(const LoadOptions& options, std::string& error);
void unload_exports();
const Exports& exports();

// Gives back a text the library stored into one of the client's variables
// (the native build frees it; the DLL's texts stay with the DLL, whose
// process ends soon after). Texts that are not the library's are left alone.
void give_back_text(LibString text);

// Ends the process with a message naming the export (exit code 3).
[[noreturn]] void missing_export(const char* name);

// The export's pointer, or the end of the process when the loaded DLL does
// not have it.
template <class F>
F require(F f, const char* name) {
    if (!f) missing_export(name);
    return f;
}

#define VN_CALL(name) (::vn::cli::require(::vn::cli::exports().name, #name))

}  // namespace vn::cli
