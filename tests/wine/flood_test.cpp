// Peers that misbehave at the socket level, played by the test itself: a
// peer that never stops sending, and host texts that name nothing. The DLL
// must answer within its own time-outs and keep its memory small.
#include "harness.h"

#include <atomic>

using wt::arg;
using wt::call;
using wt::low;

namespace {

// Listens on a free loopback port; each accepted peer is sent bytes
// without pause until the test ends or the peer goes away.
class FloodingPeer {
public:
    FloodingPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listener_, 4);
        thread_ = CreateThread(nullptr, 0, &FloodingPeer::entry, this, 0, nullptr);
    }
    ~FloodingPeer() {
        stop_ = true;
        closesocket(listener_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    int port() const { return port_; }

private:
    static DWORD WINAPI entry(void* self) {
        static_cast<FloodingPeer*>(self)->serve();
        return 0;
    }
    void serve() {
        const SOCKET peer = accept(listener_, nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        const std::string chunk(16 * 1024, '7');
        while (!stop_ && send(peer, chunk.data(), static_cast<int>(chunk.size()), 0) > 0) {
        }
        closesocket(peer);
    }

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    HANDLE thread_ = nullptr;
};

TEST(WineFlood, APeerThatNeverStopsSendingIsAnsweredInTimeAndInLittleMemory) {
    wt::Sim::get();  // Winsock started
    FloodingPeer peer;
    ASSERT_EQ(low(call("InicializaSocket2", {arg("127.0.0.1"), static_cast<std::uint32_t>(peer.port())})), 1);
    const SIZE_T before = wt::private_bytes();
    ASSERT_GT(before, 0u);
    const DWORD t0 = GetTickCount();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(low(call("Comunica")), 1);  // something always answers
    const DWORD took = GetTickCount() - t0;
    // Each probe: two drains and a 500 ms reception at most; the hang
    // detector is many times that. What a reception keeps is bounded in
    // bytes: the raw read below and the process's memory.
    EXPECT_LT(took, 5u * 8000u) << "hang detector";
    LibString text = nullptr;
    const std::uint32_t kept = call("VB_ReceiveText", {arg(&text)});
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 4096u);  // the most one reception keeps
    EXPECT_EQ(wt::lib_text(text), std::string(kept, '7'));
    EXPECT_LT(wt::private_bytes() - before, SIZE_T{16} * 1024 * 1024);
    call("FechaSocket");
}

TEST(WineFlood, AHostThatNamesNothingClosesTheConnection) {
    wt::Sim& sim = wt::Sim::get();
    ASSERT_EQ(wt::open_link(true), 1u);
    EXPECT_EQ(low(call("InicializaSocket", {0})), 0);
    EXPECT_EQ(low(call("SocketOpen")), 0);
    ASSERT_EQ(wt::open_link(true), 1u);
    EXPECT_EQ(low(call("InicializaSocket2", {arg(""), static_cast<std::uint32_t>(sim.tcp_port())})), 0);
    EXPECT_EQ(low(call("SocketOpen")), 0);
}

}  // namespace
