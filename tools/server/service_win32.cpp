// The server as a Windows service: the `service` commands and the status
// it reports to the service manager. Owns the service manager's handles
// and the service's status; the server's run itself is main.cpp's, and a
// stop goes through the same request as Ctrl-C (os.h), which the capture
// takes between two sales, never between storing one and acknowledging it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os.h"
#include "service.h"

namespace vn::server::service {
namespace {

constexpr const char* kDefaultName = "veltranova-server";
constexpr const char* kDisplayName = "Veltranova forecourt server";
constexpr const char* kDescription =
    "Owns the fuel-dispenser controller's link, stores every sale before acknowledging it and serves the "
    "forecourt to the station's applications.";
constexpr DWORD kStartHintMs = 20000;  // the library's load, the journal's replay, the listen
constexpr DWORD kStopHintMs = 30000;   // the sale in hand stored and acknowledged, the link closed
constexpr DWORD kRestartFirstMs = 5000, kRestartLaterMs = 60000;
constexpr DWORD kFailureResetSeconds = 24 * 3600;

std::string last_error(const std::string& what) { return what + ": " + cli::os::error_text(GetLastError()); }

// A service manager handle, closed when it goes.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (h_) CloseServiceHandle(h_);
    }
    void reset(SC_HANDLE h) {
        if (h_) CloseServiceHandle(h_);
        h_ = h;
    }
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

// One argument as the C runtime's command-line parser reads it back
// (CommandLineToArgvW's rules): quoted when it holds a blank or a quote,
// backslashes doubled only before a quote.
std::string quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') slashes = slashes * 2 + 1;
        out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

std::string full_path(const std::string& path) {
    char buf[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
}

std::string program_path() {
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

const char* state_text(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start pending";
    case SERVICE_STOP_PENDING:
        return "stop pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue pending";
    case SERVICE_PAUSE_PENDING:
        return "pause pending";
    case SERVICE_PAUSED:
        return "paused";
    }
    return "unknown";
}

// ---- the service's side: the status it reports ----

struct Running {
    std::mutex mutex;
    std::condition_variable cv;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    bool done = false;
    std::function<void(const std::string&)> log;
};
Running g_running;
Commands g_commands;
std::vector<std::string> g_args;

// Under the mutex.
void report_locked(DWORD state, DWORD hint_ms) {
    SERVICE_STATUS& s = g_running.status;
    if (state != s.dwCurrentState) {
        s.dwCheckPoint = 0;
        // Each new state in the log (not the checkpoints that follow).
        if (g_running.log && (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING))
            g_running.log(std::string("service: ") + state_text(state) + " (wait hint " + std::to_string(hint_ms) +
                          " ms)");
    }
    s.dwCurrentState = state;
    s.dwWaitHint = hint_ms;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
    s.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    SetServiceStatus(g_running.handle, &s);
}

void report(DWORD state, DWORD hint_ms) {
    std::lock_guard<std::mutex> lock(g_running.mutex);
    // Once a stop is asked, only the end is reported.
    if (g_running.status.dwCurrentState == SERVICE_STOP_PENDING) return;
    report_locked(state, hint_ms);
}

DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID) {
    const char* what = nullptr;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        what = "stop";
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        what = "shutdown";
        break;
    case SERVICE_CONTROL_PRESHUTDOWN:
        what = "preshutdown";
        break;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    if (g_running.log) g_running.log(std::string("service: ") + what + " asked by the service manager");
    {
        std::lock_guard<std::mutex> lock(g_running.mutex);
        if (g_running.status.dwCurrentState != SERVICE_STOP_PENDING) report_locked(SERVICE_STOP_PENDING, kStopHintMs);
    }
    g_running.cv.notify_all();
    cli::os::request_stop();
    return NO_ERROR;
}

// While the service starts or stops, the checkpoint moves every second: the
// service manager then knows it is still at work.
void tick_while_pending() {
    std::unique_lock<std::mutex> lock(g_running.mutex);
    while (!g_running.done) {
        g_running.cv.wait_for(lock, std::chrono::seconds(1));
        if (g_running.done) break;
        const DWORD state = g_running.status.dwCurrentState;
        if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
            report_locked(state, g_running.status.dwWaitHint);
    }
}

// A process started without a console has its standard streams made
// without a descriptor (the C runtime's _file -2, and Wine's freopen
// refuses such a stream): the stream is tied to descriptor fd, which the
// caller has opened. msvcrt's FILE is its public struct _iobuf.
void attach_stream(FILE* stream, int fd) {
    std::fflush(stream);
    if (_fileno(stream) != fd) stream->_file = fd;
}

// A service starts without standard input, output or error: the C
// runtime's descriptors 0 to 2 are free, and the first files opened would
// take them (what the server prints would then land in its journal or
// log). They are given the null device first.
void fill_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        const int nul = _open("NUL", _O_RDWR | _O_BINARY);
        if (nul < 0) return;
        if (nul != fd) {
            _dup2(nul, fd);
            _close(nul);
        }
    }
    attach_stream(stdout, 1);
}

// A service has no console: what the server writes to standard error (why
// it cannot start, above all) goes to its log, a line at a time.
class ErrorsToLog {
public:
    ErrorsToLog() {
        int fds[2];
        if (!g_running.log || _pipe(fds, 4096, _O_BINARY) != 0) return;
        read_ = fds[0];
        if (_dup2(fds[1], 2) != 0) {
            _close(fds[0]);
            _close(fds[1]);
            read_ = -1;
            return;
        }
        _close(fds[1]);
        attach_stream(stderr, 2);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        reader_ = std::thread([this] {
            std::string pending;
            char buf[512];
            int n;
            while ((n = _read(read_, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                std::size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (!line.empty()) g_running.log(line);
                }
            }
            if (!pending.empty()) g_running.log(pending);
        });
    }
    ErrorsToLog(const ErrorsToLog&) = delete;
    ErrorsToLog& operator=(const ErrorsToLog&) = delete;
    ~ErrorsToLog() {
        if (read_ < 0) return;
        std::fflush(stderr);
        _close(2);  // the pipe's last writer: the reader sees its end
        if (reader_.joinable()) reader_.join();
        _close(read_);
    }

private:
    int read_ = -1;
    std::thread reader_;
};

VOID WINAPI service_main(DWORD, LPSTR* argv) {
    const std::string name = argv && argv[0] ? argv[0] : kDefaultName;
    g_running.log = g_commands.log;
    g_running.handle = RegisterServiceCtrlHandlerExA(name.c_str(), on_control, nullptr);
    if (!g_running.handle) return;
    g_running.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    report(SERVICE_START_PENDING, kStartHintMs);
    std::thread ticker(tick_while_pending);

    Hooks hooks;
    hooks.as_service = true;
    hooks.starting = [](const char*) { report(SERVICE_START_PENDING, kStartHintMs); };
    hooks.running = [] {
        std::lock_guard<std::mutex> lock(g_running.mutex);
        if (g_running.status.dwCurrentState == SERVICE_STOP_PENDING) return;
        report_locked(SERVICE_RUNNING, 0);
        if (g_running.log) g_running.log("service: running");
    };
    int code = 1;
    {
        ErrorsToLog errors;
        try {
            code = g_commands.serve(g_args, hooks);
        } catch (...) {
            code = 70;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_running.mutex);
        g_running.done = true;
    }
    g_running.cv.notify_all();
    ticker.join();
    if (g_running.log)
        g_running.log("service: stopped" + (code ? " with exit code " + std::to_string(code) : std::string()));
    std::lock_guard<std::mutex> lock(g_running.mutex);
    // A code of its own: the service manager's recovery restarts a service
    // that ended with one.
    g_running.status.dwWin32ExitCode = code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    g_running.status.dwServiceSpecificExitCode = static_cast<DWORD>(code);
    report_locked(SERVICE_STOPPED, 0);
}

// ---- the commands ----

struct Parsed {
    std::string name = kDefaultName;
    std::vector<std::string> rest;  // the server's own options
    std::string error;
};

Parsed split(const std::vector<std::string>& args, std::size_t from) {
    Parsed p;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--service-name") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                p.error = "--service-name takes a name";
                return p;
            }
            p.name = args[++i];
        } else {
            p.rest.push_back(args[i]);
        }
    }
    return p;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "veltranova-server: %s\n", text.c_str());
    return 1;
}

// Waits while the service is in `pending`, as long as its checkpoint moves
// within its wait hint; prints each state it passes. The last status.
bool wait_while(SC_HANDLE service, DWORD pending, SERVICE_STATUS_PROCESS& st) {
    DWORD last_state = 0, last_checkpoint = 0;
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        DWORD n = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &n))
            return false;
        if (st.dwCurrentState != last_state || st.dwCheckPoint != last_checkpoint) {
            if (st.dwCurrentState != last_state) {
                if (st.dwCurrentState == pending)
                    std::printf("%s (wait hint %lu ms)\n", state_text(st.dwCurrentState),
                                static_cast<unsigned long>(st.dwWaitHint));
                else
                    std::printf("%s\n", state_text(st.dwCurrentState));
                std::fflush(stdout);
            }
            last_state = st.dwCurrentState;
            last_checkpoint = st.dwCheckPoint;
            moved = std::chrono::steady_clock::now();
        }
        if (st.dwCurrentState != pending) return true;
        // A service whose checkpoint stands still for longer than its hint
        // (and 10 s at least) is taken as hung.
        const auto limit = std::chrono::milliseconds(std::max<DWORD>(st.dwWaitHint, 10000));
        if (std::chrono::steady_clock::now() - moved > limit) return false;
        Sleep(100);
    }
}

int install(const Parsed& p) {
    if (const std::string why = g_commands.check(p.rest); !why.empty()) return fail(why);
    std::string command = quote(program_path()) + " service run";
    if (p.name != kDefaultName) command += " --service-name " + quote(p.name);
    for (std::size_t i = 0; i < p.rest.size(); ++i) {
        command += " " + quote(p.rest[i]);
        if (g_commands.is_path(p.rest[i]) && i + 1 < p.rest.size()) command += " " + quote(full_path(p.rest[++i]));
    }
    ScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!scm) return fail(last_error("cannot open the service manager"));
    ScHandle service(CreateServiceA(scm.get(), p.name.c_str(), kDisplayName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        if (GetLastError() == ERROR_SERVICE_EXISTS)
            return fail("the service " + p.name + " is installed already (service uninstall first)");
        return fail(last_error("cannot install the service " + p.name));
    }
    SERVICE_DESCRIPTIONA description{const_cast<char*>(kDescription)};
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    // Restarted 5 s after a failure, twice, then a minute after each.
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, kRestartFirstMs},
                            {SC_ACTION_RESTART, kRestartFirstMs},
                            {SC_ACTION_RESTART, kRestartLaterMs}};
    SERVICE_FAILURE_ACTIONSA failure{};
    failure.dwResetPeriod = kFailureResetSeconds;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        std::fprintf(stderr, "veltranova-server: %s\n", last_error("the recovery actions were not set").c_str());
    // Also when it ends with an exit code of its own, not only on a crash.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
    SERVICE_PRESHUTDOWN_INFO preshutdown{kStopHintMs};
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
    std::printf("installed %s: %s\n", p.name.c_str(), command.c_str());
    return 0;
}

int open_service(const Parsed& p, DWORD access, ScHandle& scm, ScHandle& service) {
    scm.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return fail(last_error("cannot open the service manager"));
    service.reset(OpenServiceA(scm.get(), p.name.c_str(), access));
    if (!service) return fail(last_error("cannot open the service " + p.name));
    return 0;
}

int stop(const Parsed& p, bool quiet_if_stopped) {
    ScHandle scm, service;
    if (int rc = open_service(p, SERVICE_STOP | SERVICE_QUERY_STATUS, scm, service)) return rc;
    SERVICE_STATUS_PROCESS st{};
    DWORD n = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &n))
        return fail(last_error("cannot ask the service's state"));
    if (st.dwCurrentState == SERVICE_STOPPED) {
        if (!quiet_if_stopped) std::printf("stopped already\n");
        return 0;
    }
    SERVICE_STATUS plain{};
    if (st.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(service.get(), SERVICE_CONTROL_STOP, &plain))
        return fail(last_error("cannot stop the service " + p.name));
    if (!wait_while(service.get(), SERVICE_STOP_PENDING, st))
        return fail("the service " + p.name + " did not stop (" + state_text(st.dwCurrentState) + ")");
    return st.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
}

int start(const Parsed& p) {
    ScHandle scm, service;
    if (int rc = open_service(p, SERVICE_START | SERVICE_QUERY_STATUS, scm, service)) return rc;
    if (!StartServiceA(service.get(), 0, nullptr)) return fail(last_error("cannot start the service " + p.name));
    SERVICE_STATUS_PROCESS st{};
    if (!wait_while(service.get(), SERVICE_START_PENDING, st))
        return fail("the service " + p.name + " did not start (" + state_text(st.dwCurrentState) + ")");
    if (st.dwCurrentState == SERVICE_RUNNING) return 0;
    if (st.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        return fail("the service " + p.name + " ended with exit code " + std::to_string(st.dwServiceSpecificExitCode) +
                    " (its log says why)");
    return fail("the service " + p.name + " ended: " + cli::os::error_text(st.dwWin32ExitCode));
}

int status(const Parsed& p) {
    ScHandle scm, service;
    if (int rc = open_service(p, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, scm, service)) return rc;
    SERVICE_STATUS_PROCESS st{};
    DWORD n = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &n))
        return fail(last_error("cannot ask the service's state"));
    std::printf("state: %s", state_text(st.dwCurrentState));
    if (st.dwCurrentState != SERVICE_STOPPED) std::printf(" (process %lu)", static_cast<unsigned long>(st.dwProcessId));
    if (st.dwCurrentState == SERVICE_STOPPED && st.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        std::printf(" (exit code %lu)", static_cast<unsigned long>(st.dwServiceSpecificExitCode));
    std::printf("\n");
    // What it was installed with.
    std::vector<unsigned char> buf(8192);
    if (QueryServiceConfigA(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data()),
                            static_cast<DWORD>(buf.size()), &n)) {
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buf.data());
        std::printf("start: %s\ncommand: %s\n", config->dwStartType == SERVICE_AUTO_START ? "at boot" : "on demand",
                    config->lpBinaryPathName ? config->lpBinaryPathName : "");
    }
    std::fill(buf.begin(), buf.end(), 0);
    if (QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), static_cast<DWORD>(buf.size()),
                             &n)) {
        const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buf.data());
        std::printf("on failure:");
        for (DWORD i = 0; i < failure->cActions && failure->lpsaActions; ++i) {
            const SC_ACTION& a = failure->lpsaActions[i];
            if (a.Type == SC_ACTION_RESTART)
                std::printf(" restart after %lu ms;", static_cast<unsigned long>(a.Delay));
            else
                std::printf(" action %d;", static_cast<int>(a.Type));
        }
        std::printf("%s\n", failure->cActions ? " (the last one again on each later failure)" : " nothing");
    }
    return 0;
}

int uninstall(const Parsed& p) {
    if (int rc = stop(p, true)) return rc;
    ScHandle scm, service;
    if (int rc = open_service(p, DELETE, scm, service)) return rc;
    if (!DeleteService(service.get())) return fail(last_error("cannot uninstall the service " + p.name));
    std::printf("uninstalled %s\n", p.name.c_str());
    return 0;
}

int run(const Parsed& p) {
    fill_standard_descriptors();
    g_args = p.rest;
    static std::string name;
    name = p.name;
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            return fail(
                "service run is for the service manager: run the server without \"service run\" in a "
                "console, or use service start");
        return fail(last_error("cannot reach the service manager"));
    }
    return static_cast<int>(g_running.status.dwServiceSpecificExitCode);
}

int usage(FILE* out) {
    std::fprintf(out,
                 "usage: veltranova-server service install [--service-name NAME] OPTIONS...\n"
                 "       veltranova-server service (uninstall | start | stop | status) [--service-name NAME]\n"
                 "\n"
                 "  install    registers the server as the service NAME (default %s), started at boot\n"
                 "             with OPTIONS (the server's own; paths are made absolute), restarted 5 s\n"
                 "             after a failure, twice, then a minute after each\n"
                 "  uninstall  stops it (between two sales) and removes it\n"
                 "  start      starts it and waits until it runs: the journal open, the address listening\n"
                 "  stop       stops it between two sales and waits until it has\n"
                 "  status     its state\n"
                 "  run        what the service manager starts (not for a console)\n",
                 kDefaultName);
    return out == stdout ? 0 : 2;
}

}  // namespace

int command(const std::vector<std::string>& args, const Commands& commands) {
    g_commands = commands;
    if (args.empty()) return usage(stderr);
    const std::string& what = args[0];
    if (what == "-h" || what == "--help") return usage(stdout);
    const Parsed p = split(args, 1);
    if (!p.error.empty()) return fail(p.error);
    if (what == "run") return run(p);
    if (what != "install" && !p.rest.empty()) return fail("service " + what + " takes only --service-name");
    if (what == "install") return install(p);
    if (what == "uninstall") return uninstall(p);
    if (what == "start") return start(p);
    if (what == "stop") return stop(p, false);
    if (what == "status") return status(p);
    return usage(stderr);
}

std::string data_folder(std::string& error) {
    // The folder the system names for every user's application data
    // (FOLDERID_ProgramData). Not the environment's %ProgramData%: a
    // service's environment need not carry it (Wine gives its services
    // C:\users\Public there).
    char buf[MAX_PATH * 4] = {};
    std::string base = "C:\\ProgramData";
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf)) && buf[0]) {
        base = buf;
    } else {
        const DWORD n = GetEnvironmentVariableA("ProgramData", buf, sizeof buf);
        if (n > 0 && n < sizeof buf) base.assign(buf, n);
    }
    const std::string folder = base + "\\veltranova";
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = last_error("cannot make " + folder);
        return "";
    }
    return folder;
}

}  // namespace vn::server::service
