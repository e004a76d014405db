// An application may load and unload the DLL as often as it likes (to reset
// its communications, say): every LoadLibrary/FreeLibrary cycle gives back
// the TLS indexes, handles and heap it took, also when threads called in and
// exceptions were thrown and caught inside the library meanwhile.
//
// What is counted, as it works under Wine:
// - free TLS indexes: TlsAlloc until it fails, then TlsFree them all;
// - the process's handles (wt::process_handles);
// - heap: the bytes of busy blocks, by HeapWalk over GetProcessHeaps (the
//   C runtime's heap among them).
// The first cycles fill Wine's own caches; counting starts after them.
#include <cstdio>
#include <vector>

#include "harness.h"

namespace {

constexpr char kDll[] = "veltranova.dll";

int free_tls_indexes() {
    std::vector<DWORD> taken;
    for (DWORD i; (i = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(i);
    for (DWORD i : taken) TlsFree(i);
    return static_cast<int>(taken.size());
}

long long busy_heap_bytes() {
    HANDLE heaps[64];
    const DWORD n = GetProcessHeaps(64, heaps);
    long long busy = 0;
    for (DWORD i = 0; i < n && i < 64; ++i) {
        PROCESS_HEAP_ENTRY e{};
        HeapLock(heaps[i]);
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += static_cast<long long>(e.cbData);
        HeapUnlock(heaps[i]);
    }
    return busy;
}

struct Resources {
    int tls;
    long handles;
    long long heap;
};

Resources count() { return {free_tls_indexes(), wt::process_handles(), busy_heap_bytes()}; }

// What a cycle may leave without being a leak: Wine's loader and heap keep a
// little between loads; a leak of one block per cycle shows within a few
// hundred cycles.
void expect_flat(const Resources& before, const Resources& after, int cycles) {
    EXPECT_EQ(after.tls, before.tls) << "free TLS indexes after " << cycles << " cycles";
    EXPECT_LE(after.handles, before.handles + 2) << "handles after " << cycles << " cycles";
    EXPECT_LE(after.heap, before.heap + 32 * 1024) << "busy heap bytes after " << cycles << " cycles";
    std::printf("after %d cycles: free TLS %d -> %d, handles %ld -> %ld, heap %lld -> %lld bytes\n", cycles, before.tls,
                after.tls, before.handles, after.handles, before.heap, after.heap);
}

class Reload : public ::testing::Test {
protected:
    void SetUp() override {
        // A test that loaded the DLL through wt::dll() keeps it loaded, and
        // then FreeLibrary here would never unload it: the cycles cannot be
        // counted. The entry wine.reload runs these suites alone in their
        // process; in a run of the whole program the skip makes run_wine.sh
        // report the entry as not run, and the test command fails on it.
        if (GetModuleHandleA(kDll)) GTEST_SKIP() << "the DLL is held by another test of this process";
        ASSERT_GE(wt::process_handles(), 0);
    }
};

TEST_F(Reload, LoadAndUnloadAloneGiveBackWhatTheyTook) {
    constexpr int kWarmUp = 20;
    constexpr int kCycles = 2000;
    constexpr int kCheckEvery = 250;
    for (int i = 0; i < kWarmUp; ++i) FreeLibrary(LoadLibraryA(kDll));
    const Resources before = count();
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        const HMODULE h = LoadLibraryA(kDll);
        ASSERT_NE(h, nullptr) << "load " << cycle << " failed: " << GetLastError();
        ASSERT_TRUE(FreeLibrary(h));
        ASSERT_EQ(GetModuleHandleA(kDll), nullptr) << "still loaded after cycle " << cycle;
        if (cycle % kCheckEvery != 0) continue;
        const Resources now = count();
        expect_flat(before, now, cycle);
        // A leak would end the process long before the last cycle.
        if (::testing::Test::HasFailure()) return;
    }
}

// One cycle as an application thread would use the library: one thread
// calls exports that take the link lock, return a text of its own and throw
// and catch inside the library, and ends before the unload; another does the
// same and is still running when the library is unloaded.
struct Worker {
    HMODULE dll;
    HANDLE unloaded;  // the lingering worker waits on it before it ends
    unsigned char probe = 0xEE;
    bool text_returned = false;
    unsigned char oversized = 0xEE;

    static DWORD WINAPI run(LPVOID self) {
        auto* w = static_cast<Worker*>(self);
        using Probe = unsigned char(__stdcall*)();
        using TxRx = const char*(__stdcall*)(LibString, int);
        using OpenByText = unsigned char(__stdcall*)(LibString);
        const auto comunica = reinterpret_cast<Probe>(GetProcAddress(w->dll, "Comunica"));
        const auto txrx = reinterpret_cast<TxRx>(GetProcAddress(w->dll, "TxRxSerial"));
        const auto open = reinterpret_cast<OpenByText>(GetProcAddress(w->dll, "VBInicializaSerial"));
        if (comunica) w->probe = comunica();  // no link: fails at once
        if (txrx) {
            const char* text = txrx(nullptr, 0);
            w->text_returned = text != nullptr && text[0] == '\0';
        }
        if (open) {
            // A text whose length field claims 2 GB: reading it throws
            // inside the library, which answers with the failure value.
            struct {
                std::int32_t ref_count = -1;
                std::int32_t length = 0x7FFFFFF0;
                char chars[4] = "1";
            } huge;
            w->oversized = open(huge.chars);
        }
        if (w->unloaded) WaitForSingleObject(w->unloaded, INFINITE);
        return 0;
    }
};

TEST_F(Reload, ThreadsThatCalledInAndCaughtExceptionsGiveBackTheirShareToo) {
    constexpr int kWarmUp = 10;
    constexpr int kCycles = 400;
    constexpr int kCheckEvery = 100;
    const auto cycle = [](Worker& ended, Worker& lingering) {
        const HMODULE h = LoadLibraryA(kDll);
        if (!h) return false;
        HANDLE unloaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ended = Worker{h, nullptr};
        lingering = Worker{h, unloaded};
        HANDLE t1 = CreateThread(nullptr, 0, &Worker::run, &ended, 0, nullptr);
        WaitForSingleObject(t1, INFINITE);
        HANDLE t2 = CreateThread(nullptr, 0, &Worker::run, &lingering, 0, nullptr);
        // The lingering worker has made its calls once its probe is in.
        while (*static_cast<volatile unsigned char*>(&lingering.oversized) == 0xEE) Sleep(1);
        const bool freed = FreeLibrary(h) != 0;
        SetEvent(unloaded);
        WaitForSingleObject(t2, INFINITE);
        CloseHandle(t1);
        CloseHandle(t2);
        CloseHandle(unloaded);
        return freed && GetModuleHandleA(kDll) == nullptr;
    };
    Worker ended{}, lingering{};
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(cycle(ended, lingering));
    for (const Worker* w : {&ended, &lingering}) {
        EXPECT_EQ(w->probe, 0);         // Comunica with no link
        EXPECT_TRUE(w->text_returned);  // TxRxSerial's empty text
        EXPECT_EQ(w->oversized, 0);     // the exception was caught inside
    }
    const Resources before = count();
    for (int n = 1; n <= kCycles; ++n) {
        ASSERT_TRUE(cycle(ended, lingering)) << "cycle " << n;
        if (n % kCheckEvery != 0) continue;
        expect_flat(before, count(), n);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
