// veltranova-cli: the command-line client of veltranova.dll. It loads the
// library as a station application does (on Windows the DLL, with
// LoadLibrary and GetProcAddress; in the native build the core linked in),
// opens a link to the controller and runs the commands given.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build_id.h"
#include "call.h"
#include "capture_command.h"
#include "commands.h"
#include "exports.h"
#include "link.h"
#include "os.h"

using namespace vn::cli;

namespace {

void usage() {
    std::printf(
        "usage: veltranova-cli [--dll PATH] [--tcp HOST[:PORT] | --com N] COMMAND...\n"
        "       veltranova-cli [LINK] capture [--journal PATH] [--until-empty | --poll SECONDS] [--layout std|paf]\n"
        "       veltranova-cli capture --export csv|json|table JOURNAL\n"
        "       veltranova-cli [LINK] call [--json] NAME ARG...    (call --list: the exports and their arguments)\n"
        "\n"
        "Loads the library, opens the link given and runs each COMMAND in turn.\n"
        "  --dll PATH        the DLL to load (default: veltranova.dll beside this program)\n"
        "  --tcp HOST[:PORT] connect to the controller over TCP (port %d unless given)\n"
#if defined(_WIN32)
        "  --com N           open serial port COMn (9600 baud, 8N1)\n"
#else
        "  --com N|DIR/comN  open serial port COMn: the device link comN in DIR (--device-dir DIR, else\n"
        "                    /dev/ttyS<N-1>)\n"
#endif
        "\ncommands:\n",
        VELTRANOVA_TCP_PORT);
    for (int i = 0; i < kCommandCount; ++i) std::printf("  %-10s %s\n", kCommands[i].name, kCommands[i].help);
    std::printf(
        "  capture    read every waiting sale with LeAbFix, store it durably in the journal, then\n"
        "             acknowledge it with Incrementa; --until-empty stops once the buffer is empty,\n"
        "             otherwise it polls again every --poll seconds (5) until Ctrl-C\n"
        "  call       run any export by name with its arguments as text; shows the result and the\n"
        "             caller's storage field by field (arguments checked before the link is opened)\n"
        "\n"
        "  --json        call's report as one JSON object on standard output; every status line\n"
        "                (the link, progress) goes to standard error\n"
        "  --version     the client's version and build, and the library's version record\n"
        "\n"
        "exit codes:\n"
        "  0  done\n"
        "  1  the link cannot be opened, or the controller does not answer (probe, bench)\n"
        "  2  wrong arguments (nothing was opened or sent)\n"
        "  3  the DLL cannot be loaded, or lacks an export the command needs\n"
        "  4  the journal cannot be used: not a journal, cannot be opened, read or written\n"
        "     (nothing was written to it)\n");
}

// --version: the client's version, and the library's when it loads.
int version(const LoadOptions& load) {
    std::printf("veltranova-cli %s (build %s)\n", VN_CLI_VERSION, VN_BUILD_ID);
    std::string error;
    if (!load_exports(load, error)) {
        std::fprintf(stderr, "veltranova-cli: %s\n", error.c_str());
        return 3;
    }
    VersionRecord r{};
    VN_CALL(Ver)(&r);
    std::printf("library %.*s %.*s (%.*s)\n", r.Name[0], reinterpret_cast<const char*>(r.Name + 1), r.Version[0],
                reinterpret_cast<const char*>(r.Version + 1), r.Date[0], reinterpret_cast<const char*>(r.Date + 1));
    unload_exports();
    return 0;
}

#if defined(_WIN32)
// veltranova.dll beside this program, as the default.
std::string default_dll(const char* argv0) {
    std::string p = argv0;
    const std::size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "veltranova.dll" : p.substr(0, slash + 1) + "veltranova.dll";
}
#endif

}  // namespace

// Reads the whole command line first and acts afterwards, in a fixed order: version, usage,
// journal export, call --list, argument check, stop watch, library, link, commands. The steps that
// need no library come before load_exports, and each return after a successful load passes
// unload_exports first.
int main(int argc, char** argv) {
    os::binary_stdout();
    LoadOptions load;
#if defined(_WIN32)
    load.dll = default_dll(argv[0]);
#endif
    // Both --tcp and --com fill this one target, so the last one given decides. Without either the
    // kind stays none and main opens no link.
    LinkTarget link;
    bool json = false;
    bool want_version = false;
    std::vector<const Command*> todo;
    std::vector<std::string> rest;  // capture's or call's arguments
    std::string special;            // "capture" or "call"
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last fails its own test, falls through to the
        // command lookup and ends there as an unknown argument with code 2.
        const bool has_value = i + 1 < argc;
        if (a == "--dll" && has_value) {
            load.dll = argv[++i];
        } else if (a == "--tcp" && has_value) {
            if (!parse_tcp(argv[++i], link)) {
                std::fprintf(stderr, "veltranova-cli: --tcp takes HOST[:PORT], not '%s'\n", argv[i]);
                return 2;
            }
        } else if (a == "--com" && has_value) {
            // In the native build a value such as /tmp/x/com7 sets port 7 and also the device
            // folder /tmp/x; a plain number leaves the folder alone. A later --device-dir replaces
            // it.
            if (!parse_com(argv[++i], link, load.serial_device_dir)) {
                std::fprintf(stderr, "veltranova-cli: --com takes a port number, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (a == "--device-dir" && has_value) {
            load.serial_device_dir = argv[++i];
        } else if (a == "--json") {
            json = true;
        } else if (a == "--version") {
            want_version = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a == "capture" || a == "call") {
            special = a;
            // Takes everything up to the end of the line, which also ends the outer loop. Options
            // for the library and the link must therefore stand before capture or call, and so
            // must table commands that are to run first.
            for (++i; i < argc; ++i) {
                // For call, --json is the client's own switch only ahead of the export's name.
                // Once rest holds something, the same word is passed on as an argument; capture
                // gets it in rest in either case.
                if (a == "call" && rest.empty() && std::strcmp(argv[i], "--json") == 0)
                    json = true;
                else
                    rest.push_back(argv[i]);
            }
        } else {
            const Command* found = nullptr;
            for (int k = 0; k < kCommandCount; ++k)
                if (a == kCommands[k].name) found = &kCommands[k];
            if (!found) {
                std::fprintf(stderr, "veltranova-cli: unknown argument '%s'\n\n", a.c_str());
                usage();
                return 2;
            }
            todo.push_back(found);
        }
    }
    if (want_version) return version(load);
    if (todo.empty() && special.empty()) {
        usage();
        return 2;
    }
    if (special == "capture" && capture_exports_only(rest)) return run_capture(link, rest);
    if (special == "call" && rest.size() == 1 && rest[0] == "--list") {
        std::fputs(call_list().c_str(), stdout);
        return 0;
    }
    // Wrong arguments are told before anything is loaded, opened or sent.
    if (special == "call")
        if (const int rc = check_call_arguments(rest)) return rc;
    // Stop requests are taken over before the library starts anything.
    if (special == "capture") os::watch_stop_requests();

    std::string error;
    if (!load_exports(load, error)) {
        std::fprintf(stderr, "veltranova-cli: %s\n", error.c_str());
        return 3;
    }
    int rc = 0;
    if (special == "capture" && todo.empty()) {
        rc = run_capture(link, rest);  // the loop opens the link itself
    } else {
        // Table commands and call share one link, opened once here. With no link given they run
        // all the same.
        if (link.kind != LinkTarget::Kind::none) {
            const bool ok = open_link(link);
            // With --json standard output holds the JSON alone.
            std::fprintf(json ? stderr : stdout, "link:    %s %s\n", link.name().c_str(), ok ? "open" : "failed");
            if (!ok) {
                unload_exports();
                return 1;
            }
        }
        // Each result is merged with a bitwise or, so a failed command does not stop those after
        // it, and the final code is 0 only if all of them returned 0.
        for (const Command* c : todo) rc |= c->run();
        if (special == "call") rc |= run_call(rest, json);
        if (special == "capture") rc |= run_capture(link, rest);
    }
    unload_exports();
    return rc;
}
