// veltranova-server: one process owns the controller link, captures every
// sale into the journal (store, then acknowledge) and serves the forecourt
// to every application of the station: a JSON API under /api/v1, live
// events and the forecourt page at /. It loads the library as the client
// does (the DLL on Windows, the core linked in natively).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "api.h"
#include "build_id.h"
#include "events.h"
#include "exports.h"
#include "http.h"
#include "link.h"
#include "log.h"
#include "numbers.h"
#include "os.h"
#include "sale_states.h"
#include "service.h"
#include "station.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace vn;
using namespace vn::server;

namespace {

// Everything the options set.
struct Config {
    cli::LoadOptions load;
    StationOptions station;
    HttpOptions http;
    LogOptions log;
    std::string token_file;
    std::vector<std::string> allowed_origins;
    // Set only by the journal option. journal_path has a default of its own, so its text cannot
    // tell whether the operator chose it, and a service moves the journal only when nobody did.
    bool journal_given = false;
    std::optional<bool> quiet_drain;  // --drain: quiet (true) or standard
};

// Reads a list of numbers and ranges into out, sorted and without duplicates. "1-4,7" takes two
// passes: "1-4" gives a=1 and b=4, "7" gives a=b=7, and out becomes 1,2,3,4,7. out is cleared
// first, so a later list replaces an earlier one whole; after a refusal it may hold the parts read
// so far.
bool parse_positions(const std::string& text, std::vector<int>& out) {
    out.clear();
    std::size_t from = 0;
    // The bound is <= so that an empty text, or the empty part after a trailing comma, still goes
    // to parse_number instead of ending the loop unseen.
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
        // Ranges may overlap: "3,1-4" collects 3,1,2,4, and the sort below puts them in order.
        for (int p = a; p <= b; ++p)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        from = comma + 1;
    }
    std::sort(out.begin(), out.end());
    return !out.empty();
}

// One row per option: its name on the command line (--name) and in the
// config file (name = value), its help, whether its value is a path (made
// absolute when a service is installed), and what it sets. set returns an
// empty text, or why the value is refused.
struct Option {
    const char* name;
    const char* value;
    const char* help;
    bool path;
    // A plain function pointer, so the lambdas in the table capture nothing and everything they
    // set goes through c.
    std::string (*set)(const std::string& v, Config& c);
};

// The one table behind the command line, the config file, the usage text and the service's path
// check; a new row appears in all four. A set may run several times for one option, the config
// file's values first. Most overwrite, so the last value wins, while allow-origin adds to its
// list.
const Option kOptions[] = {
    {"tcp", "HOST[:PORT]", "the controller over TCP (port 1771 unless given)", false,
     [](const std::string& v, Config& c) -> std::string {
         return cli::parse_tcp(v, c.station.link) ? "" : "takes HOST[:PORT]";
     }},
    {"com", "N", "the controller on serial port COMn", false,
     [](const std::string& v, Config& c) -> std::string {
         // The device folder handed over is the one set so far; a device-dir that comes after com
         // is not seen by this call.
         return cli::parse_com(v, c.station.link, c.load.serial_device_dir) ? "" : "takes a port number";
     }},
    {"listen", "[ADDR:]PORT",
     "the server's own address (default 127.0.0.1:8771; port 0: a free one);\n"
     "any address but 127.0.0.1 needs token-file",
     false,
     [](const std::string& v, Config& c) -> std::string {
         // The last colon parts address from port, so "[::1]:8771" splits into "[::1]" and "8771".
         // With no colon the whole text is the port and the address is 127.0.0.1.
         const std::size_t colon = v.rfind(':');
         std::string host = colon == std::string::npos ? "127.0.0.1" : v.substr(0, colon);
         // The brackets only keep an IPv6 address apart from its port; the address is stored bare,
         // and serve puts them back when it logs the URL.
         if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
         int port = 0;
         // ":8771" leaves an empty host and is refused. Port 0 passes: the system then picks the
         // port, and serve asks the HTTP server for it after listen.
         if (host.empty() ||
             !vn::cli::parse_number(colon == std::string::npos ? v : v.substr(colon + 1), 0, 65535, port))
             return "takes [ADDR:]PORT";
         c.http.address = host;
         c.http.port = static_cast<unsigned short>(port);
         return "";
     }},
    {"journal", "PATH",
     "the sales journal (default sales.journal; as a service\n"
     "%ProgramData%\\veltranova\\sales.journal)",
     true,
     [](const std::string& v, Config& c) -> std::string {
         if (v.empty()) return "takes a path";
         c.station.journal_path = v;
         c.journal_given = true;
         return "";
     }},
    {"poll", "SECONDS", "nozzle states and display, and the sale reads, every SECONDS (default 1)", false,
     [](const std::string& v, Config& c) -> std::string {
         return vn::cli::parse_number(v, 1, 3600, c.station.poll_seconds) ? ""
                                                                          : "takes a number of seconds from 1 to 3600";
     }},
    {"token-file", "PATH",
     "a file holding the token every API request must carry (Bearer);\n"
     "a line per token, each perhaps followed by its register's name",
     true,
     [](const std::string& v, Config& c) -> std::string {
         c.token_file = v;
         return "";
     }},
    {"allow-origin", "URL",
     "answer the API to the pages of URL's origin (CORS), only with the token;\n"
     "repeatable (in the config file: one line each)",
     false,
     [](const std::string& v, Config& c) -> std::string {
         const std::optional<std::string> origin = origin_of_url(v);
         if (!origin) return "takes http://HOST[:PORT] or https://HOST[:PORT], no path";
         // An origin named in both the config file and the command line is kept once.
         if (std::find(c.allowed_origins.begin(), c.allowed_origins.end(), *origin) == c.allowed_origins.end())
             c.allowed_origins.push_back(*origin);
         return "";
     }},
    {"max-unpaid", "N",
     "a nozzle with N payable sales refuses a new authorisation\n"
     "(409, naming them; default 0: no limit)",
     false,
     [](const std::string& v, Config& c) -> std::string {
         return vn::cli::parse_number(v, 0, 1000, c.station.max_unpaid) ? "" : "takes 0 to 1000";
     }},
    {"nozzles", "LIST", "the nozzle positions on the forecourt, as 1-4,7 (default 1-48)", false,
     [](const std::string& v, Config& c) -> std::string {
         return parse_positions(v, c.station.positions) ? "" : "takes positions as 1-4,7";
     }},
    {"price-decimals", "N", "how the four price digits read (default 3: 5799 is 5.799)", false,
     [](const std::string& v, Config& c) -> std::string {
         return vn::cli::parse_number(v, 0, 3, c.station.price_decimals) ? "" : "takes 0 to 3";
     }},
    {"preset-unit", "volume|amount",
     "what the controller takes a preset to be (its setting; default volume);\n"
     "an authorisation's limit in the other unit is refused",
     false,
     [](const std::string& v, Config& c) -> std::string {
         if (v != "volume" && v != "amount") return "takes volume or amount";
         c.station.presets_amount = v == "amount";
         return "";
     }},
    {"drain", "quiet|standard",
     "the library's drain before each command (default quiet: the time the\n"
     "line was already quiet counts; standard: 200 ms every time)",
     false,
     [](const std::string& v, Config& c) -> std::string {
         if (v != "quiet" && v != "standard") return "takes quiet or standard";
         // Left unset when the option is absent, which choose_drain needs in order to tell
         // "standard" from "not said".
         c.quiet_drain = v == "quiet";
         return "";
     }},
    {"deadline", "SECONDS", "for a request to arrive, a response or an event to be taken (default 10)", false,
     [](const std::string& v, Config& c) -> std::string {
         return vn::cli::parse_number(v, 1, 600, c.http.deadline_seconds) ? "" : "takes 1 to 600";
     }},
    {"queue-wait", "SECONDS", "a command that waited this long for the controller is not sent (default 10)", false,
     [](const std::string& v, Config& c) -> std::string {
         int s = 0;
         if (!vn::cli::parse_number(v, 1, 600, s)) return "takes 1 to 600";
         // The station counts in milliseconds: 10 becomes 10000, and the largest value, 600,
         // becomes 600000.
         c.station.queue_wait_ms = s * 1000;
         return "";
     }},
    {"log-file", "PATH",
     "the log, also written to standard output (default none; as a service\n"
     "%ProgramData%\\veltranova\\server.log)",
     true,
     [](const std::string& v, Config& c) -> std::string {
         if (v.empty()) return "takes a path";
         c.log.path = v;
         return "";
     }},
    {"log-size", "BYTES", "the log file is rotated before it grows past BYTES (default 10485760)", false,
     [](const std::string& v, Config& c) -> std::string {
         int n = 0;
         // The upper bound, 1 << 30, is 1073741824 and still fits the int that parse_number fills;
         // the value is widened only afterwards.
         if (!vn::cli::parse_number(v, 4096, 1 << 30, n)) return "takes 4096 to 1073741824";
         c.log.max_bytes = static_cast<std::uint64_t>(n);
         return "";
     }},
    {"log-keep", "N", "rotated log files kept, PATH.1 the newest to PATH.N (default 5)", false,
     [](const std::string& v, Config& c) -> std::string {
         return vn::cli::parse_number(v, 1, 99, c.log.keep) ? "" : "takes 1 to 99";
     }},
#if defined(_WIN32)
    {"dll", "PATH", "the DLL to load (default: veltranova.dll beside this program)", true,
     [](const std::string& v, Config& c) -> std::string {
         c.load.dll = v;
         return "";
     }},
#else
    {"device-dir", "DIR", "the folder in which COMn is the device link comn", true,
     [](const std::string& v, Config& c) -> std::string {
         c.load.serial_device_dir = v;
         return "";
     }},
#endif
};

// Finds a row by its name without the leading "--", or gives null. The pointer goes into the
// constant table and stays good for the whole run.
const Option* find_option(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// With a reason, prints it and the help to standard error; with null, prints the help alone to
// standard output. It returns 2 in both cases, so serve ignores the result for --help and returns
// 0 itself.
int usage(const char* why) {
    if (why) std::fprintf(stderr, "veltranova-server: %s\n\n", why);
    FILE* out = why ? stderr : stdout;
    std::fprintf(out,
                 "usage: veltranova-server (--tcp HOST[:PORT] | --com N) [OPTIONS] [--config PATH]\n"
                 "       veltranova-server service (install | uninstall | start | stop | status) ...\n"
                 "       veltranova-server --version\n"
                 "\n"
                 "Owns the controller link, captures every sale into the journal and serves the forecourt:\n");
    for (const Option& o : kOptions) {
        const std::string head = std::string("--") + o.name + " " + o.value;
        std::string help = o.help;
        std::string::size_type nl;
        std::fprintf(out, "  %-22s", head.c_str());
        // A head that fills the column of 22 pushes its help to the next line, as nothing would be
        // left between them. "--drain quiet|standard" is exactly 22 characters long and goes this
        // way; "--tcp HOST[:PORT]" has 17 and stays on one line.
        if (head.size() >= 22) std::fprintf(out, "\n  %-22s", "");
        // Each newline inside a help text starts a new line indented to the help column; what is
        // left after the last one is printed below the loop.
        while ((nl = help.find('\n')) != std::string::npos) {
            std::fprintf(out, "%s\n  %-22s", help.substr(0, nl).c_str(), "");
            help.erase(0, nl + 1);
        }
        std::fprintf(out, "%s\n", help.c_str());
    }
    std::fprintf(out,
                 "  --config PATH         a file of options, one \"name = value\" a line (the names above\n"
                 "                        without --; # begins a comment); the command line wins over it\n"
                 "  --version             the server's version and build\n"
                 "\n"
                 "veltranova-server service --help: the server as a Windows service.\n");
    return 2;
}

// Strips blanks, tabs and carriage returns from both ends, so a config file with Windows line ends
// reads like any other. A text of nothing else gives an empty one.
std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The config file's lines applied to c: "name = value", blank lines and
// lines that begin with # or ; left out. Empty, or what is wrong and where.
std::string read_config(const std::string& path, Config& c) {
    // Lines are applied to c as they are read, so after an error c holds the settings of the lines
    // before it; the callers give up on that Config. There is no row named config, so one config
    // file cannot name another.
    std::string text;
    bool exists = false;
    if (!cli::os::read_file(path, text, exists))
        return exists ? "cannot read the config file " + path : "no config file " + path;
    std::size_t from = 0;
    // The line number advances in the loop header, so skipped lines count too and an error names
    // the line an editor shows.
    for (int number = 1; from < text.size(); ++number) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(from, end - from));
        // Moved on before the continue below; otherwise a blank or comment line would be read
        // again without end.
        from = end + 1;
        // A comment is known by its first character only; a # further along the line is part of
        // the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // The first = separates, so a value may hold more of them: "journal = a=b" sets the path
        // "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return where + "not \"name = value\": " + line;
        const std::string name = trim(line.substr(0, eq));
        const Option* o = find_option(name);
        if (!o) return where + "no option " + name;
        const std::string why = o->set(trim(line.substr(eq + 1)), c);
        if (!why.empty()) return where + name + " " + why;
    }
    return "";
}

// The options of a run: the config file's, then the command line's over
// them. Empty when they are good, else why not.
std::string read_options(const std::vector<std::string>& args, Config& c) {
    // A first pass over the arguments applies only the config files, in their order. The command
    // line can then win wherever --config stands in it: "--poll 5 --config F" polls every 5
    // seconds even if F says 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--config") continue;
        if (i + 1 >= args.size()) return "--config takes a path";
        if (std::string why = read_config(args[i + 1], c); !why.empty()) return why;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        // Already applied by the first pass; here the argument and its path are stepped over.
        if (a == "--config") {
            ++i;
            continue;
        }
        // The name has to be the whole argument: "--poll=5" looks up "poll=5" and ends as an
        // unknown argument, and so does a bare "--".
        const Option* o = a.size() > 2 && a.compare(0, 2, "--") == 0 ? find_option(a.substr(2)) : nullptr;
        if (!o) return "unknown argument: " + a;
        if (!has_value) return "missing value: " + a;
        // The increment takes the next argument as the value, whatever it looks like, and the loop
        // then goes on behind it.
        if (std::string why = o->set(args[++i], c); !why.empty()) return a + " " + why;
    }
    // Checked after both sources, since either of them may name the link.
    if (c.station.link.kind == cli::LinkTarget::Kind::none)
        return "a link is needed: --tcp HOST[:PORT] or --com N (or tcp or com in the config file)";
    return "";
}

constexpr const char* kQuietDrainVariable = "VELTRANOVA_QUIET_DRAIN";
constexpr const char* kQuickDrainVariable = "VELTRANOVA_QUICK_DRAIN";

// The library's drain (docs/server.md "The drain"): --drain (or the config
// file's drain), else VELTRANOVA_QUIET_DRAIN as the operator set it ("1"
// quiet, "0" standard), else the quiet drain. An operator's value that
// contradicts --drain, or that is neither 0 nor 1, is refused: the
// server does not start on a drain nobody chose. The choice is then put
// into the process's environment, where the library reads it when it
// loads, and read back as the library will read it. Empty, or why not.
std::string choose_drain(Config& c) {
    // A reference into the station's options: what is settled here reaches the Station and the
    // start-up log line with them.
    DrainInUse& d = c.station.drain;
    std::optional<std::string> env = cli::os::environment(kQuietDrainVariable);
    if (env && env->empty()) env.reset();  // as Windows has it: set empty is not set
    if (env && *env != "0" && *env != "1")
        return std::string(kQuietDrainVariable) + " is \"" + *env + "\": 1 (the quiet drain) or 0 (the standard drain)";
    if (c.quiet_drain) {
        // Both sources may be given as long as they agree. "--drain standard" with the variable at
        // "1" compares true with false and is refused; with "0" it passes, and the option is named
        // as the source.
        if (env && (*env == "1") != *c.quiet_drain)
            return std::string("--drain ") + (*c.quiet_drain ? "quiet" : "standard") + " and " + kQuietDrainVariable +
                   "=" + *env + " in the environment say otherwise: drop one";
        d.quiet = *c.quiet_drain;
        d.set_by = "option";
    } else if (env) {
        d.quiet = *env == "1";
        d.set_by = "environment";
    } else {
        d.quiet = true;
        d.set_by = "default";
    }
    // This has to come before serve loads the library. The default is written too, so the variable
    // is set whichever source decided.
    if (!cli::os::set_environment(kQuietDrainVariable, d.quiet ? "1" : "0"))
        return std::string("cannot set ") + kQuietDrainVariable + " for the library";
    // What the library will read, exactly as it reads it.
    d.quiet = cli::os::environment(kQuietDrainVariable) == std::optional<std::string>("1");
    // The quick drain is only read and reported; no option sets it. An unset variable compares
    // unequal to "1" and gives false.
    d.quick = cli::os::environment(kQuickDrainVariable) == std::optional<std::string>("1");
    return "";
}

// The drain and its source for the start-up log line, such as "quiet drain (default)" or "standard
// drain (--drain)". With the quick drain on, ", quick (VELTRANOVA_QUICK_DRAIN=1)" follows.
std::string drain_text(const DrainInUse& d) {
    const char* why = d.set_by == "option" ? "--drain" : d.set_by == "environment" ? kQuietDrainVariable : "default";
    return std::string(d.quiet ? "quiet" : "standard") + " drain (" + why + ")" +
           (d.quick ? std::string(", quick (") + kQuickDrainVariable + "=1)" : "");
}

// main replaces this with argv[0] before it builds a Config; on Windows the DLL's default folder
// is taken from it.
std::string g_program = "veltranova-server";

#if defined(_WIN32)
// Keeps the program's folder with its last separator and puts the DLL's name behind it:
// "C:\vn\server.exe" gives "C:\vn\veltranova.dll". Both kinds of slash count. A program name
// without a folder gives the bare DLL name.
std::string default_dll(const std::string& program) {
    const std::size_t slash = program.find_last_of("\\/");
    return slash == std::string::npos ? "veltranova.dll" : program.substr(0, slash + 1) + "veltranova.dll";
}
#endif

// The starting point of a real run and of the service command's check alike, so both judge the
// options from the same defaults.
Config default_config() {
    Config c;
#if defined(_WIN32)
    c.load.dll = default_dll(g_program);
#endif
    return c;
}

}  // namespace

// The server's run, from the console or as a service.
int serve(const std::vector<std::string>& args, const service::Hooks& hooks) {
    // Settles all options before it touches the library, the journal or the port, then starts
    // things in the order they depend on each other. The return value tells how far it got: 2 for
    // options, log file, token or drain, 3 for the library, 4 for the service's data folder or the
    // journal, 5 for listening, and 0 for a normal stop.
    Config config = default_config();
    // Looked for before the options are read, so help and version work without a link and beside
    // arguments that would be refused.
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            usage(nullptr);
            return 0;
        }
        if (a == "--version") {
            std::printf("veltranova-server %s (build %s)\n", VN_VERSION_TEXT, VN_BUILD_ID);
            return 0;
        }
    }
    if (const std::string why = read_options(args, config); !why.empty()) return usage(why.c_str());
    if (hooks.as_service && (!config.journal_given || config.log.path.empty())) {
        // A service starts in the system folder: its files have a place of their own.
        std::string error;
        const std::string folder = service::data_folder(error);
        if (folder.empty()) {
            std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
            return 4;
        }
        // Each path is replaced only if the operator left it out; giving one of the two does not
        // pin the other.
        if (!config.journal_given) config.station.journal_path = folder + "\\sales.journal";
        if (config.log.path.empty()) config.log.path = folder + "\\server.log";
    }
    if (!config.log.path.empty()) {
        std::string error;
        if (!open_log_file(config.log, error)) {
            std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
            return 2;
        }
    }
    cli::LoadOptions& load = config.load;
    StationOptions& station_options = config.station;
    HttpOptions& http_options = config.http;
    const std::string& token_file = config.token_file;
    // A run from the console passes empty hooks, and calling an empty std::function throws, hence
    // the test before each call.
    if (hooks.starting) hooks.starting("options read");

    Security security;
    security.listen_host = http_options.address;
    security.allowed_origins = config.allowed_origins;
    if (!security.allowed_origins.empty() && token_file.empty()) {
        std::fprintf(stderr,
                     "veltranova-server: --allow-origin needs --token-file: another origin's page is answered only "
                     "with the token\n");
        return 2;
    }
    if (!token_file.empty()) {
#if !defined(_WIN32)
        // A token that others on the machine can read is no secret. (On
        // Windows the file's ACL is not checked: docs/server.md says why.)
        struct stat st {};
        // The mask 077 keeps the group's and others' bits: mode 0640 leaves 040 and is refused,
        // 0600 leaves 0 and passes. A stat that fails is passed over here, and the read below
        // reports the file.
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
        // A line per token: "TOKEN" or "TOKEN NAME" (the register the token
        // names); blank lines and lines starting with "#" are skipped. A file
        // of one token alone reads as it always did.
        std::size_t from = 0, line_no = 0;
        while (from < text.size()) {
            std::size_t eol = text.find('\n', from);
            if (eol == std::string::npos) eol = text.size();
            std::string line = text.substr(from, eol - from);
            from = eol + 1;
            ++line_no;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const std::size_t blank = line.find_first_of(" \t");
            // Without a blank, find_first_of gives npos and substr takes the whole line as the
            // token. A line that begins with a blank gives an empty token, which the length check
            // below refuses.
            TokenEntry entry{line.substr(0, blank), ""};
            // Any run of blanks may separate the two. Blanks at the line's end are already gone,
            // so there is a name to find whenever there is a blank.
            if (blank != std::string::npos) entry.name = line.substr(line.find_first_not_of(" \t", blank));
            if (entry.token.size() < 16) {
                std::fprintf(stderr,
                             "veltranova-server: the token in %s (line %zu) must be at least 16 characters, no "
                             "blanks\n",
                             token_file.c_str(), line_no);
                return 2;
            }
            if (blank != std::string::npos && !cli::valid_register_name(entry.name)) {
                std::fprintf(stderr,
                             "veltranova-server: %s line %zu: a register's name after the token is 1 to 32 letters, "
                             "digits, '.', '-' or '_'\n",
                             token_file.c_str(), line_no);
                return 2;
            }
            // Two lines with one token could give it two names, and the token would no longer tell
            // which register is calling.
            for (const TokenEntry& t : security.tokens)
                if (t.token == entry.token) {
                    std::fprintf(stderr, "veltranova-server: %s line %zu: a token given twice\n", token_file.c_str(),
                                 line_no);
                    return 2;
                }
            security.tokens.push_back(std::move(entry));
        }
        // Reached with an empty list when the file holds only blank lines and comments; going on
        // would mean serving without a token although a token file was asked for.
        if (security.tokens.empty()) {
            std::fprintf(stderr, "veltranova-server: the token in %s must be at least 16 characters, no blanks\n",
                         token_file.c_str());
            return 2;
        }
        // The first line's token also stands alone in security.token, which the log line below
        // tests to say that a token is required.
        security.token = security.tokens.front().token;
    } else if (http_options.address != "127.0.0.1") {
        std::fprintf(stderr,
                     "veltranova-server: listening on %s needs --token-file: only 127.0.0.1 is served without a "
                     "token\n",
                     http_options.address.c_str());
        return 2;
    }

    // Has to stay ahead of load_exports: the library takes its drain from the environment while it
    // loads.
    if (const std::string why = choose_drain(config); !why.empty()) {
        std::fprintf(stderr, "veltranova-server: %s\n", why.c_str());
        return 2;
    }
    std::string error;
    if (hooks.starting) hooks.starting("token read");
    if (!cli::load_exports(load, error)) {
        std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
        return 3;
    }
    // The order of these objects matters: the station is given events, the API the station, and
    // the HTTP server all three. Locals are destroyed in reverse, so each one goes before those it
    // was given.
    Events events;
    Station station(station_options, events);
    // The journal is open before the port is, so no client can connect to a server that has
    // nowhere to store a sale.
    if (!station.open_journal(error)) {
        std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
        return 4;
    }
    if (hooks.starting) hooks.starting("journal open");
    Api api(station, security);
    HttpServer http(http_options, api, events, station);
    if (!http.listen(error)) {
        std::fprintf(stderr, "veltranova-server: %s\n", error.c_str());
        return 5;
    }
    // With port 0 the real number exists only after listen, so the API is told here rather than
    // when it is built.
    api.set_port(http.port());
    // An address with a colon is IPv6 and needs brackets in a URL, or its end would read as the
    // port: "::1" is shown as "[::1]".
    const std::string shown =
        http_options.address.find(':') != std::string::npos ? "[" + http_options.address + "]" : http_options.address;
    log_line("listening http://" + shown + ":" + std::to_string(http.port()) + "/" +
             (security.token.empty() ? "" : " (token required)"));
    log_line("controller " + station_options.link.name() + ", journal " + station_options.journal_path +
             ", poll every " + std::to_string(station_options.poll_seconds) + " s, " +
             drain_text(station_options.drain));
    station.start();
    http.run();
    std::printf("ready\n");
    // Standard output is usually buffered when it goes to a pipe; without the flush, a program
    // waiting for "ready" might not see it.
    std::fflush(stdout);
    if (hooks.running) hooks.running();

    while (!cli::os::stop_requested()) cli::os::sleep_ms(1000);
    log_line("stopping");
    // Taken down from the outside in: first the HTTP server, so no request reaches a station that
    // is stopping, then the station, and the library only once the station no longer uses it.
    http.stop();
    station.stop();
    cli::unload_exports();
    log_line("stopped");
    cli::os::stopped();
    return 0;
}

int main(int argc, char** argv) {
    // Before any thread: stop requests are taken over (the capture stops
    // between sales, never between storing one and acknowledging it).
    cli::os::watch_stop_requests();
    // argv may be empty, so argc is tested here and again below, where the program's name is left
    // out of the arguments.
    if (argc > 0 && argv[0]) g_program = argv[0];
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args[0] == "service") {
        service::Commands commands;
        commands.serve = serve;
        // Runs the same reading and checks as serve on a Config that is then dropped, so bad
        // options can be refused without a server being started.
        commands.check = [](const std::vector<std::string>& a) {
            Config c = default_config();
            return read_options(a, c);
        };
        commands.is_path = [](const std::string& a) {
            // --config is not a row of the table, so its path has to be recognised by hand.
            if (a == "--config") return true;
            const Option* o = a.size() > 2 && a.compare(0, 2, "--") == 0 ? find_option(a.substr(2)) : nullptr;
            return o && o->path;
        };
        commands.log = log_line;
        return service::command(std::vector<std::string>(args.begin() + 1, args.end()), commands);
    }
    // A console run: the same serve as the service uses, with hooks left at their defaults.
    return serve(args, service::Hooks{});
}
