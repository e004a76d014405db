// veltranova-sim ctl HOST:PORT [COMMAND...]: a client of the control
// channel, so that a shell script or a station developer needs no netcat.
#include "ctl.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "net.h"

namespace vsim {

namespace {

// The longest an answer may take before the client gives up: far more than
// any command needs (a station file of 200 sales loads in milliseconds).
constexpr int kAnswerTimeoutMs = 10000;

// One command line sent, its answer lines read up to "ok" or "err ...".
// Lines before the last go to stdout; an "err" goes to stderr. Returns 0
// for "ok", 1 for "err" or a lost connection.
int exchange(Socket& s, std::string& pending, const std::string& command) {
    if (!s.send_all(command + "\n")) {
        std::fprintf(stderr, "veltranova-sim ctl: %s: cannot send\n", command.c_str());
        return 1;
    }
    for (;;) {
        std::size_t eol;
        while ((eol = pending.find('\n')) == std::string::npos) {
            std::string more;
            const RecvResult r = s.recv_some(more, kAnswerTimeoutMs);
            if (r != RecvResult::data) {
                std::fprintf(stderr, "veltranova-sim ctl: %s: %s\n", command.c_str(),
                             r == RecvResult::timeout ? "no answer" : "the simulator closed the connection");
                return 1;
            }
            pending += more;
        }
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "ok") return 0;
        if (line.rfind("err", 0) == 0) {
            std::fprintf(stderr, "veltranova-sim ctl: %s: %s\n", command.c_str(), line.c_str());
            return 1;
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

void ctl_usage(FILE* out) {
    std::fprintf(out,
                 "Usage: veltranova-sim ctl HOST:PORT [COMMAND...]\n"
                 "\n"
                 "Sends each COMMAND (one argument, one control line: quote it) to the control\n"
                 "channel of a running simulator, in order, and prints each answer's lines up\n"
                 "to its 'ok'. Without COMMAND it sends the lines of its standard input. It\n"
                 "stops at the first 'err ...' (printed on stderr), exit status 1; 0 when every\n"
                 "command was answered 'ok'; 1 when the simulator cannot be reached or does not\n"
                 "answer within 10 s.\n"
                 "\n"
                 "  veltranova-sim ctl 127.0.0.1:1772 'delay 300' frames\n"
                 "  printf 'silent on\\n' | veltranova-sim ctl 127.0.0.1:1772\n");
}

int run_ctl(int argc, char** argv) {
    if (argc < 1 || std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0) {
        ctl_usage(argc < 1 ? stderr : stdout);
        return argc < 1 ? 2 : 0;
    }
    const std::string where = argv[0];
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) {
        std::fprintf(stderr, "veltranova-sim ctl: expected HOST:PORT, got %s\n", where.c_str());
        return 2;
    }
    NetInit net;
    std::string err;
    Socket s = connect_to(where.substr(0, colon), where.substr(colon + 1), err);
    if (!s.valid()) {
        std::fprintf(stderr, "veltranova-sim ctl: %s: %s\n", where.c_str(), err.c_str());
        return 1;
    }
    std::string pending;
    int rc = 0;
    if (argc > 1) {
        for (int i = 1; i < argc && rc == 0; ++i)
            if (!blank(argv[i])) rc = exchange(s, pending, argv[i]);
    } else {
        std::string line;
        while (rc == 0 && std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!blank(line)) rc = exchange(s, pending, line);
        }
    }
    std::fflush(stdout);
    return rc;
}

}  // namespace vsim
