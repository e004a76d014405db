// What the Windows tests share: the loaded DLL, calls through the
// stack-checking thunk, caller-side LibStrings, and a client for the
// simulator's control channel.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "veltranova.h"

extern "C" std::uint32_t vn_call_stdcall(void* fn, int nargs, const std::uint32_t* args, int* esp_delta);
extern "C" std::uint32_t vn_call_register(void* fn, std::uint32_t eax, int* esp_delta);

namespace wt {

HMODULE dll();
void* fn(const char* name);
void* fn(int ordinal);

inline std::uint32_t arg(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Calls the export with 32-bit arguments and checks the callee removed
// exactly them from the stack.
inline std::uint32_t call(const char* name, std::vector<std::uint32_t> args = {}) {
    int delta = 12345;
    void* f = fn(name);
    if (!f) {
        ADD_FAILURE() << name << " is not exported";
        return 0xDEADBEEF;
    }
    const std::uint32_t r =
        vn_call_stdcall(f, static_cast<int>(args.size()), args.empty() ? nullptr : args.data(), &delta);
    EXPECT_EQ(delta, 0) << name << " left the stack unbalanced";
    return r;
}

// Texts the caller builds for LibString parameters.
struct Text {
    explicit Text(const std::string& s) { ptr = VeltranovaConstText(&buf, s.data(), static_cast<int>(s.size())); }
    VeltranovaConstTextBuf buf;
    LibString ptr;
    std::uint32_t a() const { return arg(ptr); }
};

std::string env(const char* name, const char* fallback = "");

// The simulator's control channel: one command, its answer lines (without
// the final "ok"); a failure when it answers "err".
class Sim {
public:
    static Sim& get();
    std::vector<std::string> cmd(const std::string& line);
    // Received frames since the last clear, as "tcp (&S)" / "pty (&S)".
    std::vector<std::string> frames();
    int tcp_port() const { return tcp_port_; }
    int com() const { return com_; }

private:
    Sim();
    SOCKET s_ = INVALID_SOCKET;
    std::string pending_;
    int tcp_port_ = 0;
    int com_ = 0;
};

}  // namespace wt
