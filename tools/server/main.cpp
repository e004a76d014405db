// veltranova-server: one process owns the controller link, captures every
// sale into the journal (store, then acknowledge) and serves the forecourt
// to every application of the station: a JSON API under /api/v1, live
// events and the forecourt page at /. It loads the library as the client
// does (the DLL on Windows, the core linked in natively).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api.h"
#include "events.h"
#include "exports.h"
#include "http.h"
#include "link.h"
#include "numbers.h"
#include "os.h"
#include "station.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace vn;
using namespace vn::server;

namespace {

int usage(const char* why) {
    if (why) std::fprintf(stderr, "veltranova-server: %s\n\n", why);
    std::fprintf(why ? stderr : stdout,
                 "usage: veltranova-server (--tcp HOST[:PORT] | --com N) [--listen [ADDR:]PORT] [--journal PATH]\n"
                 "                         [--poll SECONDS] [--token-file PATH] [--nozzles LIST] [--price-decimals N]\n"
                 "\n"
                 "Owns the controller link, captures every sale into the journal and serves the forecourt:\n"
                 "  --tcp HOST[:PORT]   the controller over TCP (port %d unless given)\n"
                 "  --com N             the controller on serial port COMn\n"
                 "  --listen [ADDR:]PORT  the server's own address (default 127.0.0.1:8771; port 0: a free one);\n"
                 "                      any address but 127.0.0.1 needs --token-file\n"
                 "  --journal PATH      the sales journal (default sales.journal)\n"
                 "  --poll SECONDS      nozzle states and display, and the sale reads, every SECONDS (default 1)\n"
                 "  --token-file PATH   a file holding the token every API request must carry (Bearer)\n"
                 "  --nozzles LIST      the nozzle positions on the forecourt, as 1-4,7 (default 1-48)\n"
                 "  --price-decimals N  how the four price digits read (default 3: 5799 is 5.799)\n"
                 "  --deadline SECONDS  for a request to arrive, a response or an event to be taken (default 10)\n"
                 "  --queue-wait SECONDS  a command that waited this long for the controller is not sent (default 10)\n"
#if defined(_WIN32)
                 "  --dll PATH          the DLL to load (default: veltranova.dll beside this program)\n"
#else
                 "  --device-dir DIR    the folder in which COMn is the device link comn\n"
#endif
                 ,
                 VELTRANOVA_TCP_PORT);
    return 2;
}

bool parse_positions(const std::string& text, std::vector<int>& out) {
    out.clear();
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        const std::string part = text.substr(from, comma - from);
        const std::size_t dash = part.find('-');
        int a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!vn::cli::parse_number(part, 1, VELTRANOVA_POSITIONS, a)) return false;
            b = a;
        } else if (!vn::cli::parse_number(part.substr(0, dash), 1, VELTRANOVA_POSITIONS, a) ||
                   !vn::cli::parse_number(part.substr(dash + 1), 1, VELTRANOVA_POSITIONS, b) || b < a) {
            return false;
        }
        for (int p = a; p <= b; ++p)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        from = comma + 1;
    }
    std::sort(out.begin(), out.end());
    return !out.empty();
}

#if defined(_WIN32)
std::string default_dll(const char* argv0) {
    std::string p = argv0;
    const std::size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "veltranova.dll" : p.substr(0, slash + 1) + "veltranova.dll";
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: stop requests are taken over (the capture stops
    // between sales, never between storing one and acknowledging it).
    cli::os::watch_stop_requests();

    cli::LoadOptions load;
#if defined(_WIN32)
    load.dll = default_dll(argv[0]);
#endif
    StationOptions station_options;
    HttpOptions http_options;
    std::string token_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string v = has_value ? argv[i + 1] : "";
        if (a == "-h" || a == "--help") {
            usage(nullptr);
            return 0;
        } else if (!has_value) {
            return usage(("unknown argument or missing value: " + a).c_str());
        } else if (a == "--tcp") {
            if (!cli::parse_tcp(v, station_options.link)) return usage("--tcp takes HOST[:PORT]");
        } else if (a == "--com") {
            if (!cli::parse_com(v, station_options.link, load.serial_device_dir))
                return usage("--com takes a port number");
        } else if (a == "--device-dir") {
            load.serial_device_dir = v;
        } else if (a == "--dll") {
            load.dll = v;
        } else if (a == "--listen") {
            const std::size_t colon = v.rfind(':');
            std::string host = colon == std::string::npos ? "127.0.0.1" : v.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
            int port = 0;
            if (host.empty() ||
                !vn::cli::parse_number(colon == std::string::npos ? v : v.substr(colon + 1), 0, 65535, port))
                return usage("--listen takes [ADDR:]PORT");
            http_options.address = host;
            http_options.port = static_cast<unsigned short>(port);
        } else if (a == "--journal") {
            station_options.journal_path = v;
        } else if (a == "--poll") {
            if (!vn::cli::parse_number(v, 1, 3600, station_options.poll_seconds))
                return usage("--poll takes a number of seconds from 1 to 3600");
        } else if (a == "--token-file") {
            token_file = v;
        } else if (a == "--nozzles") {
            if (!parse_positions(v, station_options.positions)) return usage("--nozzles takes positions as 1-4,7");
        } else if (a == "--price-decimals") {
            if (!vn::cli::parse_number(v, 0, 3, station_options.price_decimals))
                return usage("--price-decimals takes 0 to 3");
        } else if (a == "--deadline") {
            if (!vn::cli::parse_number(v, 1, 600, http_options.deadline_seconds))
                return usage("--deadline takes 1 to 600");
        } else if (a == "--queue-wait") {
            int s = 0;
            if (!vn::cli::parse_number(v, 1, 600, s)) return usage("--queue-wait takes 1 to 600");
            station_options.queue_wait_ms = s * 1000;
        } else {
            return usage(("unknown argument: " + a).c_str());
        }
        ++i;
    }
    if (station_options.link.kind == cli::LinkTarget::Kind::none)
        return usage("a link is needed: --tcp HOST[:PORT] or --com N");

    Security security;
    security.listen_host = http_options.address;
    if (!token_file.empty()) {
#if !defined(_WIN32)
        // A token that others on the machine can read is no secret. (On
        // Windows the file's ACL is not checked: docs/server.md says why.)
        struct stat st {};
        if (::stat(token_file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
            std::fprintf(stderr,
                         "veltranova-server: the token file %s can be read or written by others (mode %03o); "
                         "make it the owner's alone (chmod 600)\n",
                         token_file.c_str(), static_cast<unsigned>(st.st_mode & 0777));
            return 2;
        }
#endif
        std::string text;
        bool exists = false;
        if (!cli::os::read_file(token_file, text, exists)) {
            std::fprintf(stderr, "veltranova-server: cannot read the token file %s\n", token_file.c_str());
            return 2;
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        if (text.size() < 16 || text.find_first_of(" \t\r\n") != std::string::npos) {
            std::fprintf(stderr, "veltranova-server: the token in %s must be at least 16 characters, no blanks\n",
                         token_file.c_str());
            return 2;
        }
        security.token = text;
    } else if (http_options.address != "127.0.0.1") {
        std::fprintf(stderr,
                     "veltranova-server: listening on %s needs --token-file: only 127.0.0.1 is served without a "
                     "token\n",
                     http_options.address.c_str());
        return 2;
    }

    std::string error;
    if (!cli::load_exports(load, error)) {
        std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
        return 3;
    }
    Events events;
    Station station(station_options, events);
    if (!station.open_journal(error)) {
        std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
        return 4;
    }
    Api api(station, security);
    HttpServer http(http_options, api, events, station);
    if (!http.listen(error)) {
        std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
        return 5;
    }
    api.set_port(http.port());
    const std::string shown =
        http_options.address.find(':') != std::string::npos ? "[" + http_options.address + "]" : http_options.address;
    log_line("listening http://" + shown + ":" + std::to_string(http.port()) + "/" +
             (security.token.empty() ? "" : " (token required)"));
    log_line("controller " + station_options.link.name() + ", journal " + station_options.journal_path +
             ", poll every " + std::to_string(station_options.poll_seconds) + " s");
    station.start();
    http.run();
    std::printf("ready\n");
    std::fflush(stdout);

    while (!cli::os::stop_requested()) cli::os::sleep_ms(1000);
    log_line("stopping");
    http.stop();
    station.stop();
    cli::unload_exports();
    log_line("stopped");
    cli::os::stopped();
    return 0;
}
