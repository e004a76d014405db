// Threads of an application that share the link are served in the order
// they called: a thread that probes back to back cannot keep the others
// waiting for more than its current exchange, and with many threads each
// call waits at most one exchange of every other thread. Each frame still
// reaches the controller whole.
//
// What the tests look at is the order of the frames in the simulator's log:
// each thread sends a frame of its own (the probe, or the totalizer read of
// its own nozzle), and a thread notes, before each call, how many calls the
// others had begun. An exchange lasts at least its two 100 ms drains, so a
// thread would have to stall for a whole exchange of another thread to look
// unfair. How long the calls take is not looked at: the machine may be busy.
//
// Only this program's main thread uses GoogleTest's assertions; the callers
// record their counts and results for it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

using wt::call;
using wt::Sim;

namespace {

using Probe = unsigned char(__stdcall*)();
using TotalizerRead = void(__stdcall*)(unsigned char*, unsigned char);

constexpr int kBusy = 99;  // the prober's mark: the probe's frame "(&T99N3A)" names no nozzle

// The nozzle (or kBusy) whose frame this is: "(&T01L27)" -> 1.
int sender_of(const std::string& frame) {
    if (frame.rfind("tcp (&T", 0) != 0 || frame.size() < 9) return -1;
    return std::atoi(frame.substr(7, 2).c_str());
}

// Nozzle n's totalizer read as it goes out: "(&T0nL" and its checksum.
std::string totalizer_frame(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "(&T%02dL%02X)", n, (0x26 + 0x54 + 0x30 + 0x30 + n + 0x4C) & 0xFF);
    return b;
}

// What the simulator answers for nozzle n's volume total (n x 1000.01).
std::string totalizer_text(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%06d,%02d", n * 1000, n);
    return b;
}

// A thread that calls one export a given number of times, or until told
// to stop: the probe (nozzle 0) or the totalizer read of its nozzle.
struct Caller {
    int nozzle = 0;
    int calls = 0;  // 0: until stop is set
    volatile LONG* stop = nullptr;
    HANDLE go = nullptr;  // all callers start on this event
    DWORD gap_ms = 0;     // pause between calls
    // Calls begun, counted before each one starts; the others read it.
    volatile LONG begun = 0;
    int answered = 0;
    // Before each of its calls: how many calls each of `watched` had begun.
    std::vector<const Caller*> watched;
    std::vector<std::vector<LONG>> seen;
    HANDLE thread = nullptr;

    bool call_once() {
        if (nozzle == 0) return reinterpret_cast<Probe>(wt::fn("Comunica"))() == 1;
        unsigned char text[256 + 8];
        std::memset(text, 0xEE, sizeof text);
        reinterpret_cast<TotalizerRead>(wt::fn("GetEncerranteVolume"))(text, static_cast<unsigned char>(nozzle));
        return wt::counted(text) == totalizer_text(nozzle) && text[256] == 0xEE;
    }
    static DWORD WINAPI run(LPVOID self) {
        auto* c = static_cast<Caller*>(self);
        if (c->go) WaitForSingleObject(c->go, INFINITE);
        for (int n = 0; c->calls == 0 ? *c->stop == 0 : n < c->calls; ++n) {
            std::vector<LONG> now;
            for (const Caller* w : c->watched) now.push_back(static_cast<LONG>(w->begun));
            c->seen.push_back(now);
            InterlockedIncrement(&c->begun);
            if (c->call_once()) ++c->answered;
            if (c->gap_ms) Sleep(c->gap_ms);
        }
        return 0;
    }
    void start() { thread = CreateThread(nullptr, 0, &Caller::run, this, 0, nullptr); }
    // A hang detector: many times what the calls take.
    bool join() {
        const bool ended = WaitForSingleObject(thread, 120000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return ended;
    }
};

// Before the k-th frame of the caller marked `mark`, how many frames of
// the caller marked `other` the log holds.
std::vector<int> frames_before_each(const std::vector<int>& senders, int mark, int other) {
    std::vector<int> out;
    int others = 0;
    for (int s : senders) {
        if (s == mark) out.push_back(others);
        if (s == other) ++others;
    }
    return out;
}

class WineThreads : public ::testing::Test {
protected:
    void SetUp() override {
        Sim::get().cmd("reset");
        wt::close_links();
        ASSERT_EQ(wt::open_link(true), 1u);
        Sim::get().cmd("clear");
    }
    void TearDown() override { call("FechaSocket"); }

    // The sender of every frame in the log, in order; every frame must be
    // one of the callers' whole frames.
    static std::vector<int> senders() {
        std::vector<int> out;
        for (const std::string& f : Sim::get().frames()) {
            const int s = sender_of(f);
            const bool whole = f == "tcp (&T99N3A)" || (s >= 1 && s <= 8 && f == "tcp " + totalizer_frame(s));
            EXPECT_TRUE(whole) << f;
            out.push_back(s);
        }
        return out;
    }
};

// Beside a thread that probes back to back, another thread's call waits at
// most for the exchange under way, then makes its own: before each of its
// frames the log holds at most one more probe than had begun when it called.
TEST_F(WineThreads, ABusyProberDoesNotKeepAnotherThreadWaiting) {
    volatile LONG stop = 0;
    Caller busy;
    busy.stop = &stop;
    busy.start();
    while (busy.begun < 2) Sleep(5);

    Caller other;
    other.nozzle = 1;
    other.calls = 6;
    other.gap_ms = 30;  // arrives at a different point of the busy thread's exchange each time
    other.watched = {&busy};
    other.start();
    const bool other_ended = other.join();
    InterlockedExchange(&stop, 1);
    ASSERT_TRUE(busy.join());
    ASSERT_TRUE(other_ended);

    EXPECT_EQ(other.answered, 6);
    EXPECT_EQ(busy.answered, static_cast<int>(busy.begun));
    const std::vector<int> order = senders();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(busy.begun + other.begun));
    const std::vector<int> probes_before = frames_before_each(order, 1, kBusy);
    ASSERT_EQ(probes_before.size(), 6u);
    for (std::size_t k = 0; k < probes_before.size(); ++k)
        EXPECT_LE(probes_before[k], other.seen[k][0] + 1)
            << "call " << k << ": " << other.seen[k][0] << " probes had begun when it called";
    EXPECT_GE(static_cast<long>(busy.begun), 6 + 2L);  // it kept probing meanwhile
}

// Eight threads calling back to back take turns: each is served once before
// any is served twice, and a call waits for at most one exchange of each of
// the seven others.
TEST_F(WineThreads, EightThreadsCallingAtOnceTakeTurns) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 3;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Caller> callers(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        Caller& c = callers[static_cast<std::size_t>(i)];
        c.nozzle = i + 1;
        c.calls = kCalls;
        c.go = go;
        for (const Caller& o : callers)
            if (&o != &c) c.watched.push_back(&o);
    }
    for (Caller& c : callers) c.start();
    Sleep(50);
    SetEvent(go);
    for (Caller& c : callers) ASSERT_TRUE(c.join());
    CloseHandle(go);

    for (const Caller& c : callers) EXPECT_EQ(c.answered, kCalls) << c.nozzle;
    const std::vector<int> order = senders();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads * kCalls));
    // Rounds: every thread once in each run of eight frames.
    for (int round = 0; round < kCalls; ++round) {
        std::vector<int> in_round(order.begin() + round * kThreads, order.begin() + (round + 1) * kThreads);
        std::sort(in_round.begin(), in_round.end());
        EXPECT_EQ(in_round, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << "round " << round;
    }
    // Each call: before its frame, at most one more frame of every other
    // thread than that thread had begun when the call started.
    for (const Caller& c : callers) {
        for (std::size_t w = 0; w < c.watched.size(); ++w) {
            const std::vector<int> before = frames_before_each(order, c.nozzle, c.watched[w]->nozzle);
            ASSERT_EQ(before.size(), static_cast<std::size_t>(kCalls));
            for (std::size_t k = 0; k < before.size(); ++k)
                EXPECT_LE(before[k], c.seen[k][w] + 1)
                    << "nozzle " << c.nozzle << " call " << k << " behind nozzle " << c.watched[w]->nozzle;
        }
    }
}

}  // namespace
