// The link lock serves threads in the order they asked, is re-entrant and
// lets waiters sleep; per-thread values are each thread's own and freed when
// the thread ends.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock.h"
#include "platform/thread_slot.h"

namespace {

using vn::FairLock;

// Polls until the condition holds (at most 5 s).
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Threads that line up one after the other while the lock is held are served
// in that order, each once the one before it lets go.
TEST(FairLock, ServesWaitersInTheOrderTheyArrived) {
    FairLock lock;
    std::vector<int> served;  // written under the lock
    lock.acquire();
    std::vector<std::thread> threads;
    constexpr int kThreads = 6;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&lock, &served, i] {
            lock.acquire();
            served.push_back(i);
            lock.release();
        });
        ASSERT_TRUE(eventually([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); })) << i;
    }
    EXPECT_TRUE(served.empty());
    lock.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(lock.waiting(), 0u);
}

// The busy prober's pattern: release and ask again at once. The lock has
// gone to the thread that waited, so the prober queues behind it instead of
// taking the lock back (a plain mutex usually lets it).
TEST(FairLock, AHolderThatAsksAgainAtOnceQueuesBehindTheWaiter) {
    FairLock lock;
    std::vector<std::string> served;
    lock.acquire();
    std::thread waiter([&] {
        lock.acquire();
        served.push_back("waiter");
        lock.release();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
    for (int round = 0; round < 3; ++round) {
        lock.release();
        lock.acquire();
        served.push_back("holder");
    }
    lock.release();
    waiter.join();
    EXPECT_EQ(served, (std::vector<std::string>{"waiter", "holder", "holder", "holder"}));
}

// An export's core may call another export's core while holding the lock:
// the holder takes it again at once, and another thread gets it only after
// the outermost release. A release by a thread that does not hold it
// changes nothing.
TEST(FairLock, IsReentrantAndHeldUntilTheOutermostRelease) {
    FairLock lock;
    std::atomic<bool> other_has_it{false};
    lock.acquire();
    lock.acquire();
    lock.acquire();
    std::thread other([&] {
        lock.acquire();
        other_has_it = true;
        lock.release();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
    std::thread([&] { lock.release(); }).join();  // not the holder: ignored
    lock.release();
    lock.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_has_it);
    EXPECT_EQ(lock.waiting(), 1u);
    lock.release();
    other.join();
    EXPECT_TRUE(other_has_it);

    // Free again: the next thread takes it without waiting, nested too.
    std::thread([&] {
        lock.acquire();
        lock.acquire();
        lock.release();
        lock.release();
    }).join();
    EXPECT_EQ(lock.waiting(), 0u);
}

// Waiters sleep until they are handed the lock: 300 ms of waiting cost next
// to no processor time.
TEST(FairLock, AWaiterSleepsInsteadOfSpinning) {
    FairLock lock;
    lock.acquire();
    double cpu_ms = -1;
    double waited_ms = -1;
    std::thread waiter([&] {
        const double cpu0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        lock.acquire();
        waited_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        cpu_ms = thread_cpu_ms() - cpu0;
        lock.release();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.release();
    waiter.join();
    EXPECT_GE(waited_ms, 290.0);
    EXPECT_LT(cpu_ms, 30.0);
}

// Many threads, nested acquisitions: only one thread is ever inside, and
// every turn is taken.
TEST(FairLock, KeepsThreadsOutOfEachOthersTurns) {
    FairLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long turns = 0;  // written under the lock only
    constexpr int kThreads = 8;
    constexpr int kTurns = 300;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kTurns; ++n) {
                lock.acquire();
                if (inside.fetch_add(1) != 0) ++overlaps;
                lock.acquire();
                ++turns;
                lock.release();
                inside.fetch_sub(1);
                lock.release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(turns, static_cast<long>(kThreads) * kTurns);
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(Mutex, KeepsThreadsOutOfEachOther) {
    vn::Mutex m;
    long count = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 10000; ++n) {
                vn::MutexGuard g(m);
                ++count;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 40000);
}

// A thread's value is made on its first use, kept for its later uses, is
// not another thread's, and is freed when the thread ends.
TEST(ThreadSlot, EachThreadHasItsOwnValueFreedAfterItEnds) {
    static std::atomic<int> made{0};
    static std::atomic<int> freed{0};
    made = 0;
    freed = 0;
    const auto make = []() -> void* {
        ++made;
        return new int(0);
    };
    const auto free_value = [](void* p) {
        ++freed;
        delete static_cast<int*>(p);
    };
    const auto use = [&](int mark) {
        auto* first = static_cast<int*>(vn::thread_value(vn::ThreadSlot::returned_text, make, free_value));
        *first = mark;
        auto* again = static_cast<int*>(vn::thread_value(vn::ThreadSlot::returned_text, make, free_value));
        return again == first && *again == mark;
    };
    bool a_kept = false;
    bool b_kept = false;
    int* a_value = nullptr;
    std::thread a([&] {
        a_kept = use(1);
        a_value = static_cast<int*>(vn::thread_value(vn::ThreadSlot::returned_text, make, free_value));
    });
    a.join();
    // A's value outlives A until the next use of a slot, by any thread.
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(*a_value, 1);
    std::thread b([&] { b_kept = use(2); });
    b.join();
    EXPECT_TRUE(a_kept);
    EXPECT_TRUE(b_kept);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(freed, 1);  // A's, at B's first use; B's is left behind in its turn
    // Threads that come and go keep at most the last ones' values.
    for (int i = 0; i < 100; ++i) std::thread([&] { use(3); }).join();
    EXPECT_EQ(made, 102);
    EXPECT_EQ(freed, 101);
}

}  // namespace
