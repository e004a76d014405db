/*
 * An application linked against veltranova.dll through an import library
 * (libveltranova.dll.a or veltranova.lib), not loaded by name: every export
 * it calls is declared by veltranova.h and bound by the loader.
 *
 * The same source builds with mingw's gcc (on the C runtime, main) and with
 * a compiler in MSVC mode linked with no C runtime at all (entry point
 * vn_smoke_start, -DVN_SMOKE_NO_CRT). It therefore uses no C library
 * function and declares the few Windows calls it makes itself.
 *
 * It is linked with the table of every entry of the import library
 * (vn_import_entries, generated with the libraries), so it binds them all
 * and first checks that the loader bound each to the DLL's export of its
 * name. Run it beside the simulator (tests/wine/run_wine.sh): VN_SIM_TCP
 * names the controller's TCP port, VN_SIM_CONTROL the simulator's control
 * channel, on which the program reads back the frames the controller
 * received. It prints one line per check and "N passed, N failed"; the exit
 * code is the number of failed checks.
 *
 * It uses the header as docs/integrating.md tells an application to: with
 * VELTRANOVA_STRICT_TEXT (no string literal passes for a LibString), its
 * constant texts made with VELTRANOVA_CONST_TEXT, and the sale loop (read
 * with LeAbFix, store, then Incrementa; a read equal to a stored sale
 * settled and read again before anything is acknowledged; an empty record
 * taken for an empty buffer only when the raw reply is "(0)") inside the
 * reconnect loop, across a connection the controller drops.
 */
#define VELTRANOVA_STRICT_TEXT
#include "veltranova.h"

/* ---- The Windows calls used here (kernel32, ws2_32) ---- */

#define VN_WINAPI __stdcall
#define VN_IMPORT __declspec(dllimport)

VN_IMPORT void* VN_WINAPI GetStdHandle(unsigned long which);
VN_IMPORT int VN_WINAPI WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                  void* overlapped);
VN_IMPORT unsigned long VN_WINAPI GetEnvironmentVariableA(const char* name, char* value, unsigned long size);
VN_IMPORT void* VN_WINAPI GetModuleHandleA(const char* name);
VN_IMPORT void* VN_WINAPI GetProcAddress(void* module, const char* name);
VN_IMPORT void VN_WINAPI ExitProcess(unsigned int code);

typedef unsigned int VnSocket;
VN_IMPORT int VN_WINAPI WSAStartup(unsigned short version, void* data);
VN_IMPORT VnSocket VN_WINAPI socket(int family, int type, int protocol);
VN_IMPORT int VN_WINAPI connect(VnSocket s, const void* address, int length);
VN_IMPORT int VN_WINAPI send(VnSocket s, const char* data, int length, int flags);
VN_IMPORT int VN_WINAPI recv(VnSocket s, char* data, int length, int flags);
VN_IMPORT int VN_WINAPI closesocket(VnSocket s);

#define VN_STD_OUTPUT_HANDLE ((unsigned long)-11)
#define VN_INVALID_SOCKET (~(VnSocket)0)

#if !defined(VELTRANOVA_REGISTER_API) && defined(_MSC_VER)
/* MSVC has no declaration of teste2 in the header (it cannot pass an
 * argument in EAX). Declared as a plain function it still names the import
 * library's entry _teste2, so the loader binds it like every other export;
 * VeltranovaCallTeste2 then makes the call. */
VN_IMPORT void teste2(void);
#endif

/* ---- Output ---- */

static int passed;
static int failed;

static int text_length(const char* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

static void put(const char* s) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(VN_STD_OUTPUT_HANDLE), s, (unsigned long)text_length(s), &written, 0);
}

static void put_int(int v) {
    char digits[16];
    int i = 15;
    unsigned int u = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
    digits[i] = 0;
    do {
        digits[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) digits[--i] = '-';
    put(digits + i);
}

/* Prints "ok WHAT" or "FAIL WHAT (got N)". */
static void check(int ok, const char* what, int got) {
    if (ok) {
        ++passed;
        put("ok   ");
        put(what);
    } else {
        ++failed;
        put("FAIL ");
        put(what);
        put(" (got ");
        put_int(got);
        put(")");
    }
    put("\n");
}

static int same_bytes(const unsigned char* a, const char* b, int n) {
    int i;
    for (i = 0; i < n; ++i)
        if (a[i] != (unsigned char)b[i]) return 0;
    return 1;
}

/* A counted string: length byte, then the characters. */
static int counted_is(const unsigned char* field, const char* text) {
    const int n = text_length(text);
    return field[0] == n && same_bytes(field + 1, text, n);
}

static int env_int(const char* name) {
    char value[32];
    int v = 0;
    unsigned long i;
    const unsigned long n = GetEnvironmentVariableA(name, value, sizeof value);
    if (n == 0 || n >= sizeof value) return 0;
    for (i = 0; i < n && value[i] >= '0' && value[i] <= '9'; ++i) v = v * 10 + (value[i] - '0');
    return v;
}

/* ---- The simulator's control channel ---- */

static VnSocket control = VN_INVALID_SOCKET;
static char reply[4096];

static void control_open(int port) {
    union {
        char bytes[512]; /* WSADATA is 400 bytes in a 32-bit process */
        void* align;
    } wsa;
    unsigned char address[16];
    int i;
    for (i = 0; i < 16; ++i) address[i] = 0;
    address[0] = 2; /* AF_INET, little-endian */
    address[2] = (unsigned char)(port >> 8);
    address[3] = (unsigned char)port;
    address[4] = 127;
    address[7] = 1;
    if (port <= 0 || WSAStartup(0x0202, &wsa) != 0) return;
    control = socket(2, 1, 6); /* AF_INET, SOCK_STREAM, IPPROTO_TCP */
    if (control != VN_INVALID_SOCKET && connect(control, address, 16) != 0) {
        closesocket(control);
        control = VN_INVALID_SOCKET;
    }
}

/* Sends one command; reply gets its answer lines up to and including the
 * closing "ok" or "err" line. Returns 1 for "ok". */
static int control_command(const char* line) {
    int used = 0;
    reply[0] = 0;
    if (control == VN_INVALID_SOCKET) return 0;
    send(control, line, text_length(line), 0);
    send(control, "\n", 1, 0);
    for (;;) {
        int start;
        const int n = recv(control, reply + used, (int)sizeof reply - 1 - used, 0);
        if (n <= 0) return 0;
        used += n;
        reply[used] = 0;
        if (reply[used - 1] != '\n') continue;
        /* The last complete line decides. */
        start = used - 1;
        while (start > 0 && reply[start - 1] != '\n') --start;
        if (same_bytes((const unsigned char*)reply + start, "ok\n", 3)) return 1;
        if (same_bytes((const unsigned char*)reply + start, "err", 3)) return 0;
    }
}

/* 1 when the last reply holds the line exactly. */
static int reply_has_line(const char* line) {
    const int n = text_length(line);
    int i = 0;
    while (reply[i]) {
        if (same_bytes((const unsigned char*)reply + i, line, n) && reply[i + n] == '\n') return 1;
        while (reply[i] && reply[i] != '\n') ++i;
        if (reply[i]) ++i;
    }
    return 0;
}

/* How many lines of the last reply are exactly `line`. */
static int reply_count(const char* line) {
    const int n = text_length(line);
    int i = 0, count = 0;
    while (reply[i]) {
        if (same_bytes((const unsigned char*)reply + i, line, n) && reply[i + n] == '\n') ++count;
        while (reply[i] && reply[i] != '\n') ++i;
        if (reply[i]) ++i;
    }
    return count;
}

/* ---- The sale loop and the reconnect loop of docs/integrating.md ---- */

static int stored;

/* The test's store: the sales stored, each with whether its
 * acknowledgement was sent. */
#define KNOWN_MAX 16
static unsigned char known_reply[KNOWN_MAX][56]; /* counted, as ReplyText */
static int known_number[KNOWN_MAX];
static int known_acknowledged[KNOWN_MAX];
static int known_count;

static int same_text(const unsigned char* a, const unsigned char* b) {
    return a[0] == b[0] && same_bytes(a + 1, (const char*)b + 1, a[0]);
}

static int same_reply(const SaleRecord* a, const SaleRecord* b) { return same_text(a->ReplyText, b->ReplyText); }

/* The stored sale this presentation equals (the same reply text, or the
 * same long-form sale number), else -1. */
static int already_stored(const SaleRecord* sale) {
    int i;
    for (i = 0; i < known_count; ++i)
        if (same_text(known_reply[i], sale->ReplyText) || (sale->Number != 0 && known_number[i] == sale->Number))
            return i;
    return -1;
}

static int store_durably(const SaleRecord* sale) {
    const int k = known_count < KNOWN_MAX ? known_count++ : KNOWN_MAX - 1;
    int i;
    for (i = 0; i < 56; ++i) known_reply[k][i] = sale->ReplyText[i]; /* no C library here */
    known_number[k] = sale->Number;
    known_acknowledged[k] = 0;
    ++stored;
    return k;
}

/* ReadSerial(100) until a whole drain brings no frame, fifty at most. */
static void settle(void) {
    int i;
    for (i = 0; i < 50; ++i) {
        const char* got = ReadSerial(100);
        if (!got || got[0] != '(') return;
    }
}

static int link_up(const char* host, int port) {
    if (SocketOpen()) return 1;
    return InicializaSocket2(host, port) == 1; /* 1 connected, 0 not */
}

/* 1 once the buffer is empty ("(0)" as the raw reply), 0 when the pass
 * ended on an empty record that is not an empty buffer (a lost link). */
static int drain_sales(void) {
    SaleRecord sale, again;
    unsigned char raw[256];
    int k;
    for (;;) {
        LeAbFix(&sale); /* reads; does not acknowledge */
        if (!sale.Valid) {
            raw[0] = 0;
            LeStringAb(raw, 0, 0); /* never acknowledges */
            return raw[0] == 3 && same_bytes(raw + 1, "(0)", 3);
        }
        k = already_stored(&sale);
        if (k >= 0) { /* doubtful: perhaps a late copy */
            settle();
            LeAbFix(&again);
            if (!again.Valid || !same_reply(&sale, &again)) continue; /* a late copy: acknowledge nothing */
            if (!known_acknowledged[k]) {
                Incrementa(); /* stored, its acknowledgement not recorded */
                known_acknowledged[k] = 1;
                continue;
            }
            /* presented again after its acknowledgement: stored again */
        }
        k = store_durably(&sale);
        Incrementa(); /* only now may the controller move on */
        known_acknowledged[k] = 1;
    }
}

static void check_sale_loop(int tcp_port) {
    VELTRANOVA_CONST_TEXT(nozzle, "01");
    unsigned char code;
    int round, drained = 0;
    check(control_command("clear") && control_command("sale long nozzle=01") &&
              control_command("sale long nozzle=02") && control_command("drop"),
          "two sales queued; the controller drops the connection at the next frame", 0);
    /* The first pass loses the connection; the next reconnects and drains. */
    for (round = 0; round < 3 && !drained; ++round) {
        if (!link_up("127.0.0.1", tcp_port)) continue;
        drained = drain_sales();
    }
    check(stored == 2, "the sale loop stored both sales across the dropped connection", stored);
    check(round == 2, "one pass lost the connection, the next reconnected and drained", round);
    check(control_command("frames") && reply_count("rx tcp (&I)") == 2, "the controller got two acknowledgements",
          reply_count("rx tcp (&I)"));
    check(control_command("sales") && reply_count("acks plain=2 checksummed=0 unread=0 empty=0") == 1,
          "both acknowledgements took a sale that had been read", 0);
    code = AutorizaAbast(nozzle);
    check(code == VELTRANOVA_ACKNOWLEDGED, "AutorizaAbast of a constant text: acknowledged", code);
    check(control_command("frames") && reply_has_line("rx tcp (&M01A15)"), "the controller received \"(&M01A15)\"", 0);
}

/* ---- The import library ---- */

/* Every entry of the import library the program is linked with, from the
 * table that import_libs.cmake generates beside the libraries: the address
 * of the entry's import address slot (__imp__Name@N), of its call thunk
 * (_Name@N; referenced so that the link needs it too) and the name the DLL
 * exports. Linking with the table binds every entry. */
typedef struct VnImportEntry {
    void* const* slot;
    const void* thunk;
    const char* name;
} VnImportEntry;
extern const VnImportEntry vn_import_entries[];

/* The loader filled each slot with the DLL's export of the entry's name. (A
 * name the DLL lacks stops the program from starting on Windows; Wine starts
 * it with a stub in the slot, which this finds.) */
static int check_every_import(void) {
    void* dll = GetModuleHandleA("veltranova.dll");
    const VnImportEntry* entry;
    int entries = 0;
    int unbound = 0;
    for (entry = vn_import_entries; entry->slot; ++entry) {
        ++entries;
        if (dll == 0 || *entry->slot != GetProcAddress(dll, entry->name)) {
            ++unbound;
            put("     not bound to the DLL's export: ");
            put(entry->name);
            put("\n");
        }
    }
    put("     (");
    put_int(entries);
    put(" entries)\n");
    check(entries > 0 && unbound == 0, "every import library entry is bound to the DLL's export of its name", unbound);
    return entries > 0 && unbound == 0;
}

/* ---- The exports ---- */

#if !defined(VELTRANOVA_REGISTER_API) && defined(_MSC_VER)
/* A function's address as the object pointer VeltranovaCallTeste2 takes
 * (the same size here), without the conversion ISO C leaves undefined. */
static void* code_address(void (*fn)(void)) {
    void* address = 0;
    const unsigned char* from = (const unsigned char*)&fn;
    unsigned char* to = (unsigned char*)&address;
    unsigned int i;
    for (i = 0; i < sizeof address; ++i) to[i] = from[i];
    return address;
}
#endif

static int call_teste2(LibString* variable) {
#if defined(VELTRANOVA_REGISTER_API)
    return teste2(variable); /* the header's declaration: EAX, nothing on the stack */
#elif defined(_MSC_VER)
    return VeltranovaCallTeste2(code_address(teste2), variable);
#else
#error "no way to call teste2 with this compiler"
#endif
}

static void check_teste2(const char* how, int result, LibString text) {
    put("     (");
    put(how);
    put(")\n");
    check(result == 1, "teste2 returns 1", result);
    check(text != 0 && VeltranovaTextLength(text) == 5 && same_bytes((const unsigned char*)text, "teste", 6),
          "teste2 replaces the variable by the library's \"teste\"", text ? VeltranovaTextLength(text) : -1);
}

static void check_exports(void) {
    VersionRecord version;
    unsigned char buffer[16];
    VELTRANOVA_CONST_TEXT(abc, "abc");
    LibString variable;
    unsigned char* bytes = (unsigned char*)&version;
    int i;
    const int tcp_port = env_int("VN_SIM_TCP");

    for (i = 0; i < (int)sizeof version; ++i) bytes[i] = 0xFF;
    Ver(&version);
    check(counted_is(version.Name, "Dll Veltranova"), "Ver: Name \"Dll Veltranova\"", version.Name[0]);
    check(counted_is(version.Version, "3.83") && version.Version[5] == 0xFF,
          "Ver: Version \"3.83\", the rest untouched", version.Version[0]);
    check(counted_is(version.Date, "21/07/2011"), "Ver: Date \"21/07/2011\"", version.Date[0]);

    for (i = 0; i < (int)sizeof buffer; ++i) buffer[i] = 0xEE;
    teste(buffer);
    check(counted_is(buffer, "TESTE OK") && buffer[9] == 0xEE, "teste writes the nine bytes of \"TESTE OK\"",
          buffer[0]);

    variable = abc;
    i = call_teste2(&variable);
    check_teste2("through the import library", i, variable);
#if !defined(VELTRANOVA_REGISTER_API) && defined(_MSC_VER)
    /* The header's way for MSVC: the address by name. */
    i = VeltranovaCallTeste2(GetProcAddress(GetModuleHandleA("veltranova.dll"), "teste2"), &variable);
    check_teste2("through GetProcAddress", i, variable);
#endif

    check(Connected() == 0, "Connected: no link yet", Connected());
    check(tcp_port > 0, "the simulator's TCP port is known (VN_SIM_TCP)", tcp_port);
    control_open(env_int("VN_SIM_CONTROL"));
    check(control_command("clear"), "the simulator's control channel answers (VN_SIM_CONTROL)", 0);
    i = InicializaSocket2("127.0.0.1", tcp_port);
    check(i == 1, "InicializaSocket2 connects to the simulator", i);
    check(Connected() == 1, "Connected: the TCP link is up", Connected());
    i = Comunica();
    check(i == 1, "Comunica: the controller answers", i);
    check(control_command("frames") && reply_has_line("rx tcp (&T99N3A)"),
          "the controller received the probe \"(&T99N3A)\" on TCP", 0);
    check_sale_loop(tcp_port);
    i = FechaSocket();
    check(i == 1, "FechaSocket: no longer connected", i);
    check(Connected() == 0, "Connected: no link after FechaSocket", Connected());
    i = Comunica();
    check(i == 0, "Comunica: no link, no answer", i);
}

static int run(void) {
    /* An entry bound to a stub (Wine's stand-in for a missing export) would
     * end the process when called: the exports are called only when every
     * entry is bound. */
    if (check_every_import()) check_exports();
    put_int(passed);
    put(" passed, ");
    put_int(failed);
    put(" failed\n");
    return failed;
}

#if defined(VN_SMOKE_NO_CRT)
/* No C runtime: the image's entry point. */
void vn_smoke_start(void) { ExitProcess((unsigned int)run()); }
#else
int main(void) { return run(); }
#endif
