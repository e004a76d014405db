// veltranova-sim: plays the fuel dispenser controller on TCP and/or a
// pseudo-terminal, for the library's tests and for station developers.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simulator.hpp"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
"Usage: veltranova-sim [OPTIONS]\n"
"\n"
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
"  --control PORT    text control channel on TCP PORT (0 = pick a free port)\n"
"  --verbose         log every received frame and every reply to stderr\n"
"  --help            this text\n"
"\n"
"On start the simulator prints, one per line: 'tcp HOST:PORT', 'pty PATH' and\n"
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
"n*5000.03 and the price digits 4000+n. It answers:\n");
    for (const auto& c : vsim::StationModel::commands()) std::fprintf(out, "  %s\n", c.what);
    std::fprintf(out,
"\n"
"Control channel: one command per line; every command gets its answer lines,\n"
"if any, then 'ok' or 'err REASON'. TEXT may hold the escapes \\xNN, \\r, \\n,\n"
"\\t and \\\\; it runs from after the command's space to the end of the line.\n"
"\n"
"  reply [TEXT]        queue TEXT as the raw answer to the next received frame,\n"
"                      instead of the station's answer (one per frame, in\n"
"                      order; 'reply' alone: answer nothing to that frame)\n"
"  send [--to tcp|pty|both] TEXT\n"
"                      write TEXT now, unsolicited; without --to on the link\n"
"                      that last received a frame (before any frame: TCP when a\n"
"                      client is connected, else the pty)\n"
"  silent on|off       answer nothing at all\n"
"  delay MS            wait MS after a frame before its answer\n"
"  split N GAP_MS      write the first N bytes of each answer, wait GAP_MS,\n"
"                      then the rest ('split 0 0' = off)\n"
"  bytegap MS          write each answer byte by byte, MS between bytes\n"
"  garbage [TEXT]      put TEXT in front of every answer ('garbage' alone = off)\n"
"  double on|off       send every answer twice: (0) becomes (0)(0); garbage\n"
"                      stays in front, once\n"
"  drop                close the TCP client right after its next frame, without\n"
"                      answering\n"
"  drop now            close the TCP client at once\n"
"  state POS LETTER    set nozzle position POS (1-48) to the state LETTER (A-Z)\n"
"  frames              every frame received since start or 'clear', in order:\n"
"                      'rx tcp FRAME' or 'rx pty FRAME' (non-printable bytes as\n"
"                      \\xNN, backslash as \\\\)\n"
"  bytes               received byte counts: 'bytes tcp N', 'bytes pty N'\n"
"  clear               forget received frames and byte counts\n"
"  reset               misbehaviour off, reply queue emptied, pending output\n"
"                      dropped, station back to its start state, frames cleared\n"
"  status              current settings, one per line\n"
"  help                list the control commands\n"
"  quit                stop the simulator\n"
"\n"
"A frame answered by 'reply', or swallowed by 'silent' or 'drop', does not\n"
"reach the station. Settings apply to the answers of both links; the pty\n"
"additionally paces every byte at the wire rate.\n"
"\n"
"Example: veltranova-sim --tcp 1771 --pty-link ~/.wine/dosdevices/com20 --control 1772\n"
"then:    printf 'delay 300\\nframes\\n' | nc -q1 127.0.0.1 1772\n");
}

void onSignal(int) { vsim::Simulator::requestStop(); }

bool portArg(const char* s, int& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < 0 || v > 65535) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vsim::Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "veltranova-sim: %s needs a value (try --help)\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "veltranova-sim: bad value for %s: %s\n", a.c_str(), v);
            std::exit(2);
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--tcp") {
            const char* v = value();
            if (!portArg(v, opt.tcpPort)) bad(v);
        } else if (a == "--control") {
            const char* v = value();
            if (!portArg(v, opt.controlPort)) bad(v);
        } else if (a == "--host") {
            opt.host = value();
        } else if (a == "--pty") {
            opt.pty = true;
        } else if (a == "--pty-link") {
            opt.pty = true;
            opt.ptyLink = value();
            if (opt.ptyLink.empty()) bad("");
        } else if (a == "--baud") {
            const char* v = value();
            char* end = nullptr;
            long b = std::strtol(v, &end, 10);
            if (!*v || *end || b < 0 || b > 4000000) bad(v);
            opt.baud = static_cast<int>(b);
        } else if (a == "--verbose" || a == "-v") {
            opt.verbose = true;
        } else {
            std::fprintf(stderr, "veltranova-sim: unknown option %s (try --help)\n", a.c_str());
            return 2;
        }
    }
    if (opt.tcpPort < 0 && !opt.pty) {
        std::fprintf(stderr, "veltranova-sim: give --tcp PORT and/or --pty (try --help)\n");
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    vsim::Simulator sim(opt);
    return sim.run();
}
