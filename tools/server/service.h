// The server as a Windows service, behind one small seam: the `service`
// commands (install, uninstall, start, stop, status, and run, which the
// service manager starts) and what the server tells the service manager
// while it starts and stops. service_win32.cpp talks to the service
// manager; service_posix.cpp refuses the commands (there is no service
// manager to talk to). Nothing here knows the server's options or its
// parts: main.cpp hands in the function that runs the server.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vn::server::service {

// What the running server reports; every member may be empty (a console
// run reports nothing).
struct Hooks {
    bool as_service = false;                         // run by the service manager
    std::function<void(const char* step)> starting;  // a step of the start done (START_PENDING)
    std::function<void()> running;                   // the journal is open and it listens (RUNNING)
};

// Runs the server with these arguments (no program name, no "service")
// and returns its exit code.
using Serve = std::function<int(const std::vector<std::string>& args, const Hooks& hooks)>;
// Checks the arguments as the server would read them: an empty text when
// they are good, else why not.
using Check = std::function<std::string(const std::vector<std::string>& args)>;
// The options whose value is a path (made absolute when a service is
// installed: a service starts in the system folder).
using IsPathOption = std::function<bool(const std::string& option)>;

struct Commands {
    Serve serve;
    Check check;
    IsPathOption is_path;
    std::function<void(const std::string&)> log;  // a line of the server's log
};

// args: what follows "service" on the command line. Returns the exit code.
int command(const std::vector<std::string>& args, const Commands& commands);

// The folder of the service's default journal and log:
// %ProgramData%\veltranova, made when missing. Empty natively.
std::string data_folder(std::string& error);

}  // namespace vn::server::service
