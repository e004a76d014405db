// The DLL's boundary as a Windows application sees it: exports by name and
// by ordinal, the stack after every call, records written to the byte, the
// register-convention test export and the library's own texts.
#include <cstring>

#include "harness.h"

using wt::arg;
using wt::call;

extern "C" int vn_header_c_record_size(void);

TEST(Loading, HeaderCompiledAsCGivesTheRecordSizes) { EXPECT_EQ(vn_header_c_record_size(), 59); }

TEST(Loading, TheDllLoadsWithoutADesktop) { ASSERT_NE(wt::dll(), nullptr) << "LoadLibrary failed: " << GetLastError(); }

TEST(Loading, NamesUnderSeveralOrdinalsReachOneFunction) {
    const struct {
        const char* name;
        std::vector<int> ordinals;
    } multi[] = {{"InicializaSocket2", {48, 52, 81}}, {"VBInicializaSerial", {105, 153}}};
    for (const auto& m : multi) {
        void* by_name = wt::fn(m.name);
        ASSERT_NE(by_name, nullptr) << m.name;
        for (int o : m.ordinals) EXPECT_EQ(wt::fn(o), by_name) << m.name << " @" << o;
    }
}

TEST(Version, VerWritesItsFiftyNineBytesAndNoMore) {
    unsigned char buf[59 + 16];
    std::memset(buf, 0xFF, sizeof buf);
    call("Ver", {arg(buf)});
    auto field = [&](int off) { return std::string(reinterpret_cast<char*>(buf + off + 1), buf[off]); };
    EXPECT_EQ(field(0), "Dll Veltranova");
    EXPECT_EQ(field(21), "3.83");
    EXPECT_EQ(buf[21 + 1 + 4], 0xFF);  // the byte after "3.83" keeps its value
    EXPECT_EQ(field(27), "21/07/2011");
    EXPECT_GE(buf[38], 1);
    EXPECT_LE(buf[38], 20);
    for (int i = 59; i < static_cast<int>(sizeof buf); ++i) EXPECT_EQ(buf[i], 0xFF) << "guard byte " << i;
    call("Ver", {0});  // a null record is ignored
}

TEST(Version, TesteWritesNineBytes) {
    unsigned char buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    call("teste", {arg(buf)});
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(std::memcmp(buf + 1, "TESTE OK", 8), 0);
    for (int i = 9; i < 16; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
}

TEST(Version, Teste2TakesItsVariableInEax) {
    wt::Text caller("abc");
    LibString var = caller.ptr;
    int delta = 99;
    // Nothing on the stack: the thunk pushes no argument, EAX holds &var.
    const std::uint32_t r = vn_call_register(wt::fn("teste2"), arg(&var), &delta);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(delta, 0);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(VeltranovaTextLength(var), 5);
    EXPECT_STREQ(var, "teste");
    EXPECT_EQ(reinterpret_cast<const int*>(var)[-2], 1);  // reference count of a fresh text
    EXPECT_STREQ(caller.buf.chars, "abc");                // the caller's constant is untouched
    // Replacing the library's own text again releases the first one.
    EXPECT_EQ(vn_call_register(wt::fn("teste2"), arg(&var), &delta), 1u);
    EXPECT_STREQ(var, "teste");
    // A text the library never handed out is not freed (that would corrupt
    // this process's heap).
    char* foreign = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 32));
    std::memset(foreign, 0, 32);
    *reinterpret_cast<int*>(foreign) = 1;
    *reinterpret_cast<int*>(foreign + 4) = 3;
    std::memcpy(foreign + 8, "xyz", 4);
    LibString v2 = foreign + 8;
    EXPECT_EQ(vn_call_register(wt::fn("teste2"), arg(&v2), &delta), 1u);
    EXPECT_STREQ(foreign + 8, "xyz");
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, foreign));
}

TEST(Version, XhTestIgnoresItsText) {
    wt::Text t("anything");
    EXPECT_EQ(call("XH_Test", {t.a()}), 1u);
    EXPECT_EQ(call("XH_Test", {0}), 1u);
}

// Load and unload as an application does it: the tray's hidden window
// lives while the DLL is loaded, never shows, and is gone with it, so a
// later "TaskbarCreated" broadcast reaches no unmapped code.
// The tray window of this process (other test programs may run at once).
HWND our_tray_window() {
    for (HWND w = nullptr; (w = FindWindowExA(nullptr, w, "VeltranovaIndicator", nullptr)) != nullptr;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

TEST(Unload, TrayWindowComesAndGoesWithTheDll) {
    HMODULE h = LoadLibraryA("veltranova.dll");
    ASSERT_NE(h, nullptr);
    HWND w = our_tray_window();
    ASSERT_NE(w, nullptr) << "no tray window while loaded";
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(GetParent(w), nullptr);  // top level: it hears the shell's broadcast
    const UINT taskbar_created = RegisterWindowMessageA("TaskbarCreated");
    DWORD_PTR result = 0;
    SendMessageTimeoutA(w, taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);  // re-adds the icon

    // This test holds its own reference and the shared one from wt::dll().
    ASSERT_TRUE(FreeLibrary(h));
    ASSERT_TRUE(FreeLibrary(wt::dll()));
    EXPECT_EQ(our_tray_window(), nullptr);
    SendMessageTimeoutA(HWND_BROADCAST, taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);

    // Loaded again, it works as before.
    h = LoadLibraryA("veltranova.dll");
    ASSERT_NE(h, nullptr);
    VersionRecord r{};
    int delta = 1;
    const std::uint32_t a[] = {arg(&r)};
    vn_call_stdcall(reinterpret_cast<void*>(GetProcAddress(h, "Ver")), 1, a, &delta);
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(r.Version[0], 4);
    EXPECT_NE(our_tray_window(), nullptr);
    FreeLibrary(h);
}
