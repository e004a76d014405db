// What the Windows tests share: the loaded DLL, calls through the
// stack-checking thunk, caller-side LibStrings and guarded buffers, a
// client for the simulator's control channel, and the fixture of the
// suites that run once per link.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "veltranova.h"

extern "C" std::uint32_t vn_call_stdcall(void* fn, int nargs, const std::uint32_t* args, int* esp_delta);
extern "C" std::uint32_t vn_call_register(void* fn, std::uint32_t eax, int* esp_delta);
extern "C" double vn_call_double1(void* fn, std::uint32_t arg, int* esp_delta);

namespace wt {

HMODULE dll();
void* fn(const char* name);
void* fn(int ordinal);

inline std::uint32_t arg(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
// The low byte of a result: all an 8-bit result defines.
inline std::uint8_t low(std::uint32_t r) { return static_cast<std::uint8_t>(r & 0xFF); }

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

// The same for an export that takes one 32-bit argument and returns a
// double.
inline double call_double(const char* name, std::uint32_t a) {
    int delta = 12345;
    void* f = fn(name);
    if (!f) {
        ADD_FAILURE() << name << " is not exported";
        return 0;
    }
    const double r = vn_call_double1(f, a, &delta);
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

// The process's handles, -1 when they cannot be counted; its private bytes
// (never 0 on a running process: a figure of 0 is a failed reading).
long process_handles();
SIZE_T private_bytes();

// A caller's buffer of N bytes with guard bytes after it: all guard bytes
// at first, or holding a counted text the caller passes in.
constexpr unsigned char kGuard = 0xEE;
template <std::size_t N>
struct Buffer {
    unsigned char b[N + 8];
    Buffer() { std::memset(b, kGuard, sizeof b); }
    explicit Buffer(const std::string& text) : Buffer() {
        b[0] = static_cast<unsigned char>(text.size());
        std::memcpy(b + 1, text.data(), text.size());
    }
    std::uint32_t a() { return arg(b); }
    bool guards_intact() const {
        for (std::size_t i = N; i < sizeof b; ++i)
            if (b[i] != kGuard) return false;
        return true;
    }
};

// The text of a counted string: its length byte, then the characters.
inline std::string counted(const unsigned char* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }
// A text the library returned (empty for a null pointer), by its length.
inline std::string lib_text(const char* t) {
    return t ? std::string(t, static_cast<std::size_t>(VeltranovaTextLength(t))) : "";
}

// The simulator's control channel: one command, its answer lines (without
// the final "ok"); a failure when it answers "err".
class Sim {
public:
    static Sim& get();
    std::vector<std::string> cmd(const std::string& line);
    // Received frames since the last clear, as "tcp (&S)" / "pty (&S)".
    std::vector<std::string> frames();
    // The same once at least `count` frames are there: the library may
    // return before the simulator has read what it wrote (a command whose
    // answer is not awaited). A hang detector, not a timing: it gives up
    // after 10 s and returns what there is.
    std::vector<std::string> frames(std::size_t count);
    int tcp_port() const { return tcp_port_; }
    int com() const { return com_; }

private:
    Sim();
    SOCKET s_ = INVALID_SOCKET;
    std::string pending_;
    int tcp_port_ = 0;
    int com_ = 0;
};

// Both links closed: the socket and the serial port.
void close_links();
// Opens the simulator's TCP port, or its COM port; the low byte of the
// open's result (1: open).
std::uint32_t open_link(bool tcp);
// The link as the simulator names it in its frame log: "tcp" or "pty".
std::string link_name(bool tcp);

// A suite run once per link, its parameter "com" or "tcp": each test starts
// on a reset station with that link open and the frame log empty, and ends
// with both links closed.
class LinkTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool tcp() const { return std::string(GetParam()) == "tcp"; }
    // Frames as the simulator logs them when they came over this link.
    std::vector<std::string> on_link(std::vector<std::string> frames) const;
    // What the library sent, without the link's name, once `count` frames
    // have arrived (the last may be an acknowledgement the simulator is
    // still reading when the call returns).
    static std::vector<std::string> sent(std::size_t count);
};

}  // namespace wt
