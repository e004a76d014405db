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

// NtQuerySystemInformation(SystemHandleInformation) counted for this
// process: Wine's GetProcessHandleCount reports 0. GetProcessHandleCount
// where the query is not available.
long process_handles() {
    struct Entry {
        ULONG process;
        UCHAR type;
        UCHAR flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query =
        reinterpret_cast<Query>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation"));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buf(1 << 16);
    for (int tries = 0; query && tries < 16; ++tries) {
        ULONG need = 0;
        const LONG status = query(kSystemHandleInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
        if (status == kInfoLengthMismatch) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (status != 0) break;
        const ULONG count = *reinterpret_cast<const ULONG*>(buf.data());
        const auto* e = reinterpret_cast<const Entry*>(buf.data() + sizeof(ULONG_PTR));
        long ours = 0;
        for (ULONG i = 0; i < count; ++i)
            if (e[i].process == GetCurrentProcessId()) ++ours;
        return ours;
    }
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<long>(n) : -1;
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
