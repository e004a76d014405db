// veltranova-sim: plays the fuel dispenser controller on TCP and/or a
// pseudo-terminal, for the library's tests and for station developers.

#include <csignal>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_id.h"
#include "ctl.h"
#include "net.h"
#include "simulator.h"

namespace {

// Prints the help in pieces, because the lists of frames and control commands come from the tables
// in StationModel and Simulator and not from literals here. The #ifdef blocks choose among
// adjacent literals that the compiler joins into one. These literals are format strings, so a
// percent sign in them would have to be written twice.
void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: veltranova-sim [OPTIONS]\n"
                 "       veltranova-sim ctl HOST:PORT [COMMAND...]   (the control client; ctl --help)\n"
                 "\n"
#ifdef _WIN32
                 "Plays the fuel dispenser controller that veltranova.dll talks to, over TCP\n"
                 "(like a controller on the network, port 1771). --tcp is needed. (The Linux\n"
                 "build also serves a pseudo-terminal, as a controller on a serial port.)\n"
                 "\n"
                 "Options:\n"
                 "  --tcp PORT        serve the controller on TCP PORT (0 = pick a free port);\n"
                 "                    one client at a time, a new client replaces the old one\n"
                 "  --host ADDR       IPv4 address to listen on for --tcp and --control\n"
                 "                    (default 127.0.0.1; 0.0.0.0 = every interface)\n"
#else
                 "Plays the fuel dispenser controller that veltranova.dll talks to, over TCP\n"
                 "(like a controller on the network, port 1771) and/or a pseudo-terminal (like\n"
                 "the controller on a serial port at 9600 baud, 8N1). At least one of --tcp\n"
                 "and --pty is needed.\n"
                 "\n"
                 "Options:\n"
                 "  --tcp PORT        serve the controller on TCP PORT (0 = pick a free port);\n"
                 "                    one client at a time, a new client replaces the old one\n"
                 "  --host ADDR       IPv4 address to listen on for --tcp and --control\n"
                 "                    (default 127.0.0.1; 0.0.0.0 = every interface)\n"
                 "  --pty             open a pseudo-terminal in raw mode and serve on it\n"
                 "  --pty-link PATH   also make PATH a symbolic link to the pty (implies --pty);\n"
                 "                    an existing symlink is replaced; removed at exit\n"
                 "  --baud N          pace the pty output at the wire rate of N baud, 8N1\n"
                 "                    (default 9600; 0 = no pacing). TCP is never paced.\n"
#endif
                 "  --control PORT    text control channel on TCP PORT (0 = pick a free port)\n"
                 "  --verbose         log every received frame and every reply to stderr\n"
                 "  --station FILE    start with the station FILE describes (a station file,\n"
                 "                    JSON: nozzles, sales, records, events, clock, module);\n"
                 "                    'reset' comes back to it. 'save FILE' writes one.\n"
                 "  --replay FILE     play the trace log FILE of veltranova.dll back instead of\n"
                 "                    the station (see Replay below)\n"
                 "  --seed N          the seed of the random gaps ('double', 'ackreply'),\n"
                 "                    0-4294967295 (default 1771); 'seed N' sets it later\n"
                 "  --version         the simulator's version and build\n"
                 "  --help            this text\n"
                 "\n"
#ifdef _WIN32
                 "On start the simulator prints, one per line: 'tcp HOST:PORT' and\n"
#else
                 "On start the simulator prints, one per line: 'tcp HOST:PORT', 'pty PATH' and\n"
#endif
                 "'control HOST:PORT' for what is enabled, then 'ready'. It stops on SIGINT,\n"
                 "SIGTERM or the control command 'quit'.\n"
                 "\n"
                 "Frames: bytes before '(' are ignored, a new '(' restarts the frame, ')' ends\n"
                 "it. Each complete frame gets the station's answer. Frames the station does\n"
                 "not know, frames with a wrong checksum and frames with invalid fields get no\n"
                 "answer at all, as from a controller that ignores them.\n"
                 "\n"
                 "The station: 48 nozzle positions (nozzle codes 01..30 hex), all free ('L')\n"
                 "at start; nozzle n has the volume total n*1000.01, the amount total\n"
                 "n*5000.03 and the price digits 4000+n. It answers (frames with '?' as their\n"
                 "second character go to its identification module):\n");
    // The table's text is passed as an argument, not as the format, so a percent sign in a
    // description is printed as it stands.
    for (const auto& c : vsim::StationModel::commands()) std::fprintf(out, "  %s\n", c.what);
    std::fprintf(out,
                 "\n"
                 "Control channel: one command per line; every command gets its answer lines,\n"
                 "if any, then 'ok' or 'err REASON'. TEXT may hold the escapes \\xNN, \\r, \\n,\n"
                 "\\t and \\\\; it runs from after the command's space to the end of the line.\n"
                 "\n");
    // Printed with fputs for the same reason: the rows are plain text, not a format. This is the
    // same text the control command "help" returns, so the two cannot drift apart.
    std::fputs(vsim::Simulator::control_help().c_str(), out);
    std::fprintf(out,
                 "\n"
                 "A frame answered by 'reply', or swallowed by 'silent' or 'drop', does not\n"
#ifdef _WIN32
                 "reach the station.\n"
#else
                 "reach the station. Settings apply to the answers of both links; the pty\n"
                 "additionally paces every byte at the wire rate.\n"
#endif
                 "\n"
                 "Sales. The buffer starts empty. Every read, (&A), (&A67), (&@66) and\n"
                 "(&A299), presents the oldest sale, or answers (0) when there is none; the sale\n"
                 "stays presented until (&I) or (&I6F) takes it away. A sale has one or more\n"
                 "layouts (short, long, fid, fid2, paf, or raw): a read answers in the layout\n"
                 "it asks for when the sale has it (short or long for (&A)), otherwise in the\n"
                 "sale's first layout, so a sale queued as 'fid' answers (&A) with 75\n"
                 "characters. Checksums are right unless 'present checksum' spoils one: the\n"
                 "short form sums the hexadecimal pairs of its positions 2-31, the other\n"
                 "layouts the character codes after the '(' (after '(' and the letter in fid\n"
                 "and fid2).\n"
                 "\n"
                 "Sale fields, as their characters on the wire (digits shorter than the field\n"
                 "are filled with 0 on the left), with the defaults of sale number ID:\n"
                 "  nozzle=01     amount (6, default volume x price)   volume (6, ID x 1000)\n"
                 "  price (4, the nozzle's price)   code=3A (decimal layout)   seconds=180\n"
                 "  (decimal, written as 4 hex digits)   day hour minute month year (the\n"
                 "  controller's clock)   number (4, ID)   totalizer (10, the nozzle's volume\n"
                 "  total after the sale)   status=00   tag, tag2 (16, A1B2C3D4E5F6 and\n"
                 "  F6E5D4C3B2A1 followed by ID in 4 digits)   spare (fid, 6)=000000\n"
                 "  spare2 (fid2, 2)=00   letter (A in fid, @ in fid2; 'letter=' for none)\n"
                 "  paf only: head=A2 (positions 2-3)  kind=1 (4)  ref (5-12, ID)  n1 (6, ID)\n"
                 "  d1, d2 (10, the nozzle's volume total before and after the sale)\n"
                 "  n2=00 n3=00 n4=00 n5=00000000\n"
                 "A sale on one of the station's nozzles adds its volume and amount to that\n"
                 "nozzle's totals. The zero sale: 'sale short amount=0 volume=0'.\n"
                 "\n"
                 "Station files: JSON, \"format\": \"veltranova-station 1\"; top-level keys\n"
                 "clock_offset (seconds, controller minus host) or clock (\"DD/MM/YYYY HH:MM\"),\n"
                 "next_sale, nozzles [{position, state, mode, price, field, preset, volume,\n"
                 "amount, display, totals, idpreset, ident, flow}], sales [{id, layout, reads, the\n"
                 "sale fields above} or {layout: \"raw\", reply}], records [{position, layout\n"
                 "long|fid|raw, fields or reply}], events {NUMBER: REPLY}, module {status,\n"
                 "clock_offset|clock, modes {CODE: LETTER}, actions {CODE: VALUES}, tags\n"
                 "[{position, tag, data, address}], identifications [{tag, pairs, number,\n"
                 "spare, letter, reads}]}, speed, scenario {layout, customers [{position,\n"
                 "litres, first, every, authorise auto|wait, patience, hang}]} (customers\n"
                 "who lift, fuel and hang up on their own; see 'lift'). What a file leaves\n"
                 "out is as at start; a sale's\n"
                 "missing fields take the defaults of 'sale' (the totals do not move). Errors\n"
                 "name FILE:LINE:COLUMN. Examples in tools/simulator/stations.\n"
                 "\n"
                 "Replay: the lines 'hh:nn:ss:zzz - TX: COMMAND - NAME' and '... - RX: REPLY\n"
                 "- NAME' of the library's trace log. The recorded commands are expected in\n"
                 "order, frame by frame; each is answered with the RX line that follows it\n"
                 "under the same trace name (nothing for an empty reply, SEM RESPOSTA, FALHA\n"
                 "ENVIO or DESCONECTADO; a command whose send failed may also be missing).\n"
                 "An RX line without a command of its own (the library collected without\n"
                 "sending) is written unsolicited as its turn comes: after the command\n"
                 "before it, once the recorded time between the two has passed (before the\n"
#ifdef _WIN32
                 "first command: on the first TCP client). The first\n"
#else
                 "first command: at start on the pty, on the first TCP client). The first\n"
#endif
                 "frame that differs, or one after the end, is reported on stderr and by\n"
                 "'replay', and nothing is answered after it.\n"
                 "\n"
#ifdef _WIN32
                 "Example: veltranova-sim --tcp 1771 --control 1772\n"
#else
                 "Example: veltranova-sim --tcp 1771 --control 1772 \\\n"
                 "             --pty-link ~/.wine/dosdevices/com20\n"
#endif
                 "then:    veltranova-sim ctl 127.0.0.1:1772 'delay 300' frames\n");
}

// Runs in signal context, where most library calls are not allowed, so it does no more than pass
// the request on. request_stop is called without an object, which lets the handler work before the
// Simulator is built.
void on_signal(int) { vsim::Simulator::request_stop(); }

// Accepts a whole decimal number from 0 to 65535 and leaves `out` alone otherwise. "1771" gives
// 1771; "" fails on the first test, "80x" on the second because end points at the x, and "70000"
// on the range. A number too large for long is clamped by strtol to its maximum, which the range
// check refuses too. 0 is valid and asks for a free port.
bool port_arg(const char* s, int& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < 0 || v > 65535) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Hands over to the control client, or reads the options, checks them together, installs the
// signal handling and runs the simulator. The exit status is 2 for a mistake on the command line,
// 0 after --help and --version, and otherwise what run_ctl or run returns.
int main(int argc, char** argv) {
#ifdef _WIN32
    // Done before anything is printed, so that the output of ctl, --help and --version also keeps
    // bare "\n" line ends; in text mode the C runtime would write "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // "ctl" counts only as the first argument. The client gets the arguments behind it, without
    // the program name: for "veltranova-sim ctl HOST:PORT frames" that is a count of 2, starting
    // at HOST:PORT.
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return vsim::run_ctl(argc - 2, argv + 2);
    vsim::Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns the word after the current option and moves i onto it, so the loop's own ++i
        // then goes past it. Each call uses up a word, which is why the branches that still need
        // the text keep it in v instead of calling again. It ends the program when no word is
        // left.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "veltranova-sim: %s needs a value (try --help)\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Does not return, so the code after a failed check can rely on the value being valid.
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "veltranova-sim: bad value for %s: %s\n", a.c_str(), v);
            std::exit(2);
        };
        // Acts as soon as it is met: options before it have already been checked, those after it
        // are not looked at.
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("veltranova-sim %s (build %s)\n", VN_VERSION_TEXT, VN_BUILD_ID);
            return 0;
        } else if (a == "--tcp") {
            const char* v = value();
            // The port goes straight into opt, since port_arg writes it only on success.
            if (!port_arg(v, opt.tcp_port)) bad(v);
        } else if (a == "--control") {
            const char* v = value();
            if (!port_arg(v, opt.control_port)) bad(v);
        } else if (a == "--host") {
            // Stored as given; unlike the numeric options, the address is not checked in this
            // loop.
            opt.host = value();
        } else if (a == "--pty") {
            opt.pty = true;
        } else if (a == "--pty-link") {
            // Set here as well, so --pty-link works without --pty and the order of the two does
            // not matter.
            opt.pty = true;
            opt.pty_link = value();
            // An empty path is refused because an empty string in opt would look the same as an
            // option that was not given. The same holds for --station and --replay.
            if (opt.pty_link.empty()) bad("");
        } else if (a == "--baud") {
            const char* v = value();
            char* end = nullptr;
            long b = std::strtol(v, &end, 10);
            // The first two tests refuse an empty word and trailing characters such as "9600x". 0
            // is let through because it switches the pacing off. The upper limit keeps the value
            // well inside an int.
            if (!*v || *end || b < 0 || b > 4000000) bad(v);
            opt.baud = static_cast<int>(b);
        } else if (a == "--station") {
            opt.station_file = value();
            if (opt.station_file.empty()) bad("");
        } else if (a == "--replay") {
            opt.replay_file = value();
            if (opt.replay_file.empty()) bad("");
        } else if (a == "--seed") {
            const char* v = value();
            char* end = nullptr;
            // Read as unsigned long long because long has only 32 bits on Windows: there a number
            // above 4294967295 would be clamped to exactly that limit and pass as valid.
            const unsigned long long n = std::strtoull(v, &end, 10);
            // The minus sign needs its own test, since strtoull accepts it and wraps the result
            // around: "-18446744073709551615" would come back as 1 and pass the range check.
            if (!*v || *end || *v == '-' || n > 4294967295ULL) bad(v);
            opt.seed = static_cast<std::uint32_t>(n);
        } else if (a == "--verbose" || a == "-v") {
            opt.verbose = true;
        } else {
            std::fprintf(stderr, "veltranova-sim: unknown option %s (try --help)\n", a.c_str());
            // A word that is not an option ends up here too, since there are no positional
            // arguments apart from a leading "ctl".
            return 2;
        }
    }
    // port_arg accepts nothing below 0, so a negative port means that --tcp was not given. A
    // control port alone is not enough, because it serves no frames.
    if (opt.tcp_port < 0 && !opt.pty) {
#ifdef _WIN32
        std::fprintf(stderr, "veltranova-sim: give --tcp PORT (try --help)\n");
#else
        std::fprintf(stderr, "veltranova-sim: give --tcp PORT and/or --pty (try --help)\n");
#endif
        return 2;
    }

#ifdef _WIN32
    // Lines end in "\n" as on Linux: the scripts that read "ready" and the
    // ports are the same for both.
    _setmode(_fileno(stdout), _O_BINARY);
    // Same for stderr, where the log and the error messages go.
    _setmode(_fileno(stderr), _O_BINARY);
    // The option is parsed on every platform and refused here, so the user reads why it cannot
    // work instead of "unknown option". It is an error even beside --tcp, since the pty asked for
    // would be missing.
    if (opt.pty) {
        std::fprintf(stderr, "veltranova-sim: --pty: no pseudo-terminal on Windows (use --tcp)\n");
        return 2;
    }
    // Installed before the simulator is built, so that a Ctrl-C during its start is already turned
    // into a stop request instead of ending the process on the spot.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#else
    // The braces zero the structure, which leaves SA_RESTART out of sa_flags: a blocking call
    // interrupted by the signal fails with EINTR instead of being resumed, so the program gets a
    // chance to see the stop request.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // No further signals are held back while the handler runs.
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a connection whose other end is gone raises SIGPIPE, which by default kills the
    // process. Ignored, the write fails with EPIPE instead, and a client that leaves early costs
    // only its own connection.
    signal(SIGPIPE, SIG_IGN);
#endif

    // Must be declared before the simulator: locals are destroyed in reverse order, so this object
    // is still alive while the simulator's destructor runs.
    vsim::NetInit net;
    vsim::Simulator sim(opt);
    // The simulator ends by returning from run and not through exit, so both objects above are
    // destroyed properly, also after SIGINT or "quit".
    return sim.run();
}
