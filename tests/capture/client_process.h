// The native client as a child process, for the tests that run it against
// the simulator: started with the capture command, its journal read back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journal.h"

#ifndef VELTRANOVA_CLI_PATH
#error "VELTRANOVA_CLI_PATH must name the native client"
#endif

namespace clienttest {

// The native client with any arguments, its output into log.
inline pid_t start_client(std::vector<std::string> args, const std::string& log) {
    args.insert(args.begin(), VELTRANOVA_CLI_PATH);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The client on the simulator's TCP port: `capture --journal JOURNAL` and
// the options given; its output goes to log.
inline pid_t start_capture(int tcp_port, const std::string& journal, const std::string& log,
                           std::vector<std::string> options = {"--until-empty"}) {
    std::vector<std::string> args = {"--tcp", "127.0.0.1:" + std::to_string(tcp_port), "capture", "--journal", journal};
    args.insert(args.end(), options.begin(), options.end());
    return start_client(std::move(args), log);
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The journal's lines as they stand now.
inline std::vector<vn::cli::Line> journal_lines(const std::string& path) {
    return vn::cli::parse_journal(read_all(path)).lines;
}

inline int wait_exit(pid_t pid, int ms) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace clienttest
