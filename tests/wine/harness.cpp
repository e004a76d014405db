#include "harness.h"

#include <psapi.h>

#include <cstdio>

namespace wt {

HMODULE dll() {
    static HMODULE h = LoadLibraryA("veltranova.dll");
    return h;
}

void* fn(const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll(), name)); }

void* fn(int ordinal) {
    return reinterpret_cast<void*>(
        GetProcAddress(dll(), reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(ordinal))));
}

// GetProcessHandleCount, where it counts (Windows). Wine's reports 0:
// there the handles of this process are counted one by one, as
// GetHandleInformation finds them. Wine hands out the lowest free slot,
// so the table is dense from the bottom; the count stops after 1024 free
// values in a row. (NtQuerySystemInformation(SystemHandleInformation)
// would count them in one call, but it walks every process of the prefix
// in the wineserver, and Wine 8's server crashes there now and then when
// another process is starting or ending, which ends every program of the
// prefix at once.)
long process_handles() {
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return static_cast<long>(n);
    long ours = 0;
    int free_in_a_row = 0;
    for (std::uintptr_t value = 4; free_in_a_row < 1024; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++ours;
            free_in_a_row = 0;
        } else {
            ++free_in_a_row;
        }
    }
    return ours;
}

// Wine leaves PrivateUsage 0 and reports the process's private commit as
// PagefileUsage, which on Windows is the same figure.
SIZE_T private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
        return 0;
    return pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
}

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

Sim& Sim::get() {
    static Sim sim;
    return sim;
}

Sim::Sim() {
    tcp_port_ = std::atoi(env("VN_SIM_TCP", "0").c_str());
    com_ = std::atoi(env("VN_SIM_COM", "0").c_str());
    const int control = std::atoi(env("VN_SIM_CONTROL", "0").c_str());
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    if (control <= 0) return;
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(control));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s_);
        s_ = INVALID_SOCKET;
    }
}

std::vector<std::string> Sim::cmd(const std::string& line) {
    std::vector<std::string> out;
    if (s_ == INVALID_SOCKET) {
        ADD_FAILURE() << "no simulator control channel (VN_SIM_CONTROL)";
        return out;
    }
    const std::string l = line + "\n";
    send(s_, l.data(), static_cast<int>(l.size()), 0);
    for (;;) {
        const std::size_t nl = pending_.find('\n');
        if (nl == std::string::npos) {
            char buf[4096];
            const int n = recv(s_, buf, sizeof buf, 0);
            if (n <= 0) {
                ADD_FAILURE() << "simulator control channel closed";
                return out;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        std::string got = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (!got.empty() && got.back() == '\r') got.pop_back();
        if (got == "ok") return out;
        if (got.rfind("err", 0) == 0) {
            ADD_FAILURE() << "simulator: " << line << ": " << got;
            return out;
        }
        out.push_back(got);
    }
}

std::vector<std::string> Sim::frames() {
    std::vector<std::string> out;
    for (const std::string& l : cmd("frames"))
        if (l.rfind("rx ", 0) == 0) out.push_back(l.substr(3));
    return out;
}

std::vector<std::string> Sim::frames(std::size_t count) {
    std::vector<std::string> f = frames();
    for (int i = 0; i < 1000 && f.size() < count; ++i) {
        Sleep(10);
        f = frames();
    }
    return f;
}

void close_links() {
    call("FechaSocket");
    call("FechaSerial");
}

std::uint32_t open_link(bool tcp) {
    return low(tcp ? call("InicializaSocket2", {arg("127.0.0.1"), static_cast<std::uint32_t>(Sim::get().tcp_port())})
                   : call("InicializaSerial", {static_cast<std::uint32_t>(Sim::get().com())}));
}

std::string link_name(bool tcp) { return tcp ? "tcp" : "pty"; }

void LinkTest::SetUp() {
    Sim::get().cmd("reset");
    close_links();
    ASSERT_EQ(open_link(tcp()), 1u) << GetParam();
    Sim::get().cmd("clear");
}

void LinkTest::TearDown() { close_links(); }

std::vector<std::string> LinkTest::on_link(std::vector<std::string> frames) const {
    for (std::string& f : frames) f = link_name(tcp()) + " " + f;
    return frames;
}

std::vector<std::string> LinkTest::sent(std::size_t count) {
    std::vector<std::string> f = Sim::get().frames(count);
    for (std::string& s : f) s.erase(0, 4);  // "tcp " or "pty "
    return f;
}

}  // namespace wt
