// Threads of an application that share the link are served in the order
// they called: a thread that probes back to back cannot keep the others
// waiting for more than its current exchange, and with many threads each
// call waits at most one exchange of every other thread. Each frame still
// reaches the controller whole.
//
// Only this program's main thread uses GoogleTest's assertions; the callers
// record their times and results for it.
#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

using wt::call;
using wt::Sim;

namespace {

using Probe = unsigned char(__stdcall*)();

double now_ms() {
    static const double freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / freq;
}

// A thread that calls Comunica: a given number of times, or until told to
// stop. Each call's duration is its wait for the link plus its own exchange.
struct Caller {
    Probe probe = nullptr;
    int calls = 0;  // 0: until stop is set
    volatile LONG* stop = nullptr;
    HANDLE go = nullptr;  // all callers start on this event
    DWORD gap_ms = 0;     // pause between calls
    volatile LONG done_calls = 0;
    int answered = 0;
    std::vector<double> took_ms;
    HANDLE thread = nullptr;

    static DWORD WINAPI run(LPVOID self) {
        auto* c = static_cast<Caller*>(self);
        if (c->go) WaitForSingleObject(c->go, INFINITE);
        for (int n = 0; c->calls == 0 ? *c->stop == 0 : n < c->calls; ++n) {
            const double t0 = now_ms();
            const unsigned char ok = c->probe();
            c->took_ms.push_back(now_ms() - t0);
            if (ok) ++c->answered;
            InterlockedIncrement(&c->done_calls);
            if (c->gap_ms) Sleep(c->gap_ms);
        }
        return 0;
    }
    void start() { thread = CreateThread(nullptr, 0, &Caller::run, this, 0, nullptr); }
    bool join() {
        const bool ended = WaitForSingleObject(thread, 120000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return ended;
    }
    double worst() const { return took_ms.empty() ? 0 : *std::max_element(took_ms.begin(), took_ms.end()); }
};

class WineThreads : public ::testing::Test {
protected:
    void SetUp() override {
        Sim::get().cmd("reset");
        wt::close_links();
        probe_ = reinterpret_cast<Probe>(wt::fn("Comunica"));
        ASSERT_NE(probe_, nullptr);
        ASSERT_EQ(wt::open_link(true), 1u);
    }
    void TearDown() override { call("FechaSocket"); }

    // The longest of a few probes made alone: one exchange.
    double exchange_ms() {
        double longest = 0;
        for (int i = 0; i < 3; ++i) {
            const double t0 = now_ms();
            EXPECT_EQ(probe_(), 1);
            longest = std::max(longest, now_ms() - t0);
        }
        Sim::get().cmd("clear");
        return longest;
    }

    Probe probe_ = nullptr;
};

// Beside a thread that probes back to back, another thread's probe waits at
// most for the exchange under way, then makes its own.
TEST_F(WineThreads, ABusyProberDoesNotKeepAnotherThreadWaiting) {
    const double exchange = exchange_ms();
    ASSERT_GT(exchange, 50.0) << "the probe's drains take longer than this";

    volatile LONG stop = 0;
    Caller busy;
    busy.probe = probe_;
    busy.stop = &stop;
    busy.start();
    while (busy.done_calls < 1) Sleep(5);

    Caller other;
    other.probe = probe_;
    other.calls = 6;
    other.gap_ms = 30;  // arrives at a different point of the busy thread's exchange each time
    other.start();
    const bool other_ended = other.join();
    InterlockedExchange(&stop, 1);
    ASSERT_TRUE(busy.join());
    ASSERT_TRUE(other_ended);

    // Waiting for the exchange under way, then its own: two exchanges.
    const double bound = 2 * exchange + 150;
    EXPECT_LE(other.worst(), bound) << "exchange " << exchange << " ms; the other thread waited "
                                    << other.worst() - exchange << " ms";
    EXPECT_EQ(other.answered, 6);
    EXPECT_EQ(busy.answered, static_cast<int>(busy.took_ms.size()));
    EXPECT_GE(busy.took_ms.size(), 6u);  // it kept probing meanwhile
    const std::size_t probes = busy.took_ms.size() + other.took_ms.size();
    EXPECT_EQ(Sim::get().frames(), std::vector<std::string>(probes, "tcp (&T99N3A)"));
    std::printf("exchange %.0f ms; other thread's calls took at most %.0f ms (bound %.0f); busy thread %zu probes\n",
                exchange, other.worst(), bound, busy.took_ms.size());
}

// Eight threads probing back to back take turns: a call waits for at most
// one exchange of each of the seven others, then makes its own.
TEST_F(WineThreads, EightThreadsProbingAtOnceTakeTurns) {
    const double exchange = exchange_ms();
    constexpr int kThreads = 8;
    constexpr int kCalls = 3;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Caller> callers(kThreads);
    for (Caller& c : callers) {
        c.probe = probe_;
        c.calls = kCalls;
        c.go = go;
        c.start();
    }
    Sleep(50);
    SetEvent(go);
    for (Caller& c : callers) ASSERT_TRUE(c.join());
    CloseHandle(go);

    const double bound = kThreads * exchange + 300;
    double worst = 0;
    for (const Caller& c : callers) {
        EXPECT_EQ(c.answered, kCalls);
        worst = std::max(worst, c.worst());
    }
    EXPECT_LE(worst, bound) << "exchange " << exchange << " ms";
    EXPECT_EQ(Sim::get().frames(), std::vector<std::string>(kThreads * kCalls, "tcp (&T99N3A)"));
    std::printf("exchange %.0f ms; with %d threads a call took at most %.0f ms (bound %.0f)\n", exchange, kThreads,
                worst, bound);
}

}  // namespace
