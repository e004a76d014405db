// veltranova-cli: a command-line client for veltranova.dll. It loads the
// DLL as a station application does, opens a link to the controller and
// runs the commands given, one after the other.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "veltranova.h"

namespace {

HMODULE g_dll = nullptr;

// The lookup goes by name alone, so nothing checks that the signature and calling convention in F
// match the export; a mismatch would break the call. A missing name ends the process with code 3,
// as a DLL that does not load does, so callers never get a null pointer.
template <class F>
F get(const char* name) {
    auto p = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_dll, name)));
    if (!p) {
        std::fprintf(stderr, "veltranova-cli: the DLL does not export %s\n", name);
        std::exit(3);
    }
    return p;
}

// Reads a length-prefixed field: byte 0 is the length and the text starts at byte 1, so the bytes
// 3, 'a', 'b', 'c' give "abc". No terminating zero is needed.
std::string counted(const unsigned char* field) { return std::string(reinterpret_cast<const char*>(field + 1), field[0]); }

int cmd_ver() {
    VersionRecord r{};
    get<void(__stdcall*)(VersionRecord*)>("Ver")(&r);
    std::printf("name:    %s\nversion: %s\ndate:    %s\nauthor:  %s\n", counted(r.Name).c_str(),
                counted(r.Version).c_str(), counted(r.Date).c_str(), counted(r.Author).c_str());
    return 0;
}

// The exit code follows the byte Comunica returns: nonzero gives 0, zero gives 1.
int cmd_probe() {
    const unsigned char ok = get<unsigned char(__stdcall*)()>("Comunica")();
    std::printf("probe:   %s\n", ok ? "the controller answers" : "no answer");
    return ok ? 0 : 1;
}

int cmd_state() {
    std::printf("serial:  %s\ntcp:     %s\n", get<unsigned char(__stdcall*)()>("PortOpen")() ? "open" : "closed",
                get<unsigned char(__stdcall*)()>("SocketOpen")() ? "connected" : "not connected");
    return 0;
}

// Times twenty probes on the open link: wall time per exchange and the
// share of it this process spent on the CPU.
int cmd_bench() {
    auto probe = get<unsigned char(__stdcall*)()>("Comunica");
    const int rounds = 20;
    auto cpu_ms = [] {
        FILETIME c, e, k, u;
        GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
        // A FILETIME counts 100-nanosecond units in two 32-bit halves; joined and divided by 10000
        // they give milliseconds, so 25000 units are 2.5 ms.
        auto ms = [](const FILETIME& f) {
            return ((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
        };
        return ms(k) + ms(u);
    };
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    // One probe outside the measurement, so a cost that only the first exchange has stays out of
    // the average.
    probe();
    const double c0 = cpu_ms();
    QueryPerformanceCounter(&t0);
    int answered = 0;
    for (int i = 0; i < rounds; ++i) answered += probe() ? 1 : 0;
    QueryPerformanceCounter(&t1);
    // With 10,000,000 ticks a second, 8,000,000 ticks are 800 ms, which over 20 rounds makes 40.0
    // ms each.
    const double wall = (t1.QuadPart - t0.QuadPart) * 1000.0 / freq.QuadPart / rounds;
    const double cpu = (cpu_ms() - c0) / rounds;
    std::printf("bench:   %d probes, %d answered, %.1f ms each, cpu %.2f %%\n", rounds, answered, wall,
                100.0 * cpu / wall);
    return answered == rounds ? 0 : 1;
}

// One line per sale: nozzle, volume, unit price, amount, date and time,
// and whether the controller's checksum was right.
template <class Rec>
void print_sale(const char* layout, const Rec& r) {
    // Price and Amount count ten-thousandths, so a Price of 57900 prints as 5.7900; Volume is
    // printed undivided.
    std::printf("sale:    %-4s nozzle %s  %9.3f l x %7.4f = %10.2f  %s %s  checksum %s\n", layout,
                counted(r.Nozzle).c_str(), r.Volume, static_cast<double>(r.Price) / 10000.0,
                static_cast<double>(r.Amount) / 10000.0, counted(r.Date).c_str(), counted(r.Time).c_str(),
                r.ChecksumOk ? "ok" : "WRONG");
}

// Reads every waiting sale of one layout the way a station should: read
// without acknowledging, keep the sale (here: print it), then acknowledge.
template <class Rec>
int read_sales(const char* layout, const char* read, const char* acknowledge) {
    // Both exports are looked up before the first read, so a missing acknowledge export ends the
    // program with no sale read. Rec must be the record that the named export fills; the compiler
    // cannot check that pairing.
    auto read_fn = get<void(__stdcall*)(Rec*)>(read);
    auto ack_fn = get<void(__stdcall*)()>(acknowledge);
    int n = 0;
    for (;;) {
        // Zeroed for each read, so no field carries over from the previous sale and a read that
        // leaves the record untouched ends the loop.
        Rec r{};
        read_fn(&r);
        if (!r.Valid) break;
        print_sale(layout, r);
        ack_fn();
        ++n;
    }
    std::printf("sales:   %d %s sale%s read and acknowledged\n", n, layout, n == 1 ? "" : "s");
    return 0;
}

int cmd_sales() { return read_sales<SaleRecord>("std", "LeAbFix", "Incrementa"); }
int cmd_sales_fid() { return read_sales<FidSaleRecord>("fid", "LeAbFidFix", "FidIncrementaAbast"); }
// The fiscal layout shares its acknowledge export with the standard one; the identified layout has
// its own.
int cmd_sales_paf() { return read_sales<PafSaleRecord>("paf", "LeAbastecimentoPAF1Fix", "Incrementa"); }

struct Command {
    const char* name;
    int (*run)();
    const char* help;
};

// main looks commands up here and usage prints the same rows, so one new row adds a command to
// both.
const Command kCommands[] = {
    {"ver", cmd_ver, "show the library's version record"},
    {"probe", cmd_probe, "ask the controller for its serial number (exit code 1 when it does not answer)"},
    {"state", cmd_state, "show which links are open"},
    {"bench", cmd_bench, "time twenty probes on the open link"},
    {"sales", cmd_sales, "read and acknowledge every waiting standard sale (LeAbFix, then Incrementa)"},
    {"sales-fid", cmd_sales_fid, "the same for identified sales (LeAbFidFix, FidIncrementaAbast)"},
    {"sales-paf", cmd_sales_paf, "the same for fiscal sales (LeAbastecimentoPAF1Fix, Incrementa)"},
};

void usage() {
    std::printf(
        "usage: veltranova-cli [--dll PATH] [--tcp HOST[:PORT] | --com N] COMMAND...\n"
        "\n"
        "Loads veltranova.dll, opens the link given and runs each COMMAND in turn.\n"
        "  --dll PATH        the DLL to load (default: veltranova.dll beside this program)\n"
        "  --tcp HOST[:PORT] connect to the controller over TCP (port 1771 unless given)\n"
        "  --com N           open serial port COMn (9600 baud, 8N1)\n"
        "\ncommands:\n");
    for (const Command& c : kCommands) std::printf("  %-10s %s\n", c.name, c.help);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll = "veltranova.dll", tcp;
    int com = 0;
    std::vector<const Command*> todo;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails this test and is reported below as an
        // unknown argument.
        if ((a == "--dll" || a == "--tcp" || a == "--com") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--dll") dll = v;
            if (a == "--tcp") tcp = v;
            if (a == "--com") com = std::atoi(v.c_str());
            continue;
        }
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        }
        const Command* found = nullptr;
        for (const Command& c : kCommands)
            if (a == c.name) found = &c;
        if (!found) {
            std::fprintf(stderr, "veltranova-cli: unknown argument '%s'\n\n", a.c_str());
            usage();
            return 2;
        }
        // Commands are only queued here, so a bad argument later on the line stops the program
        // before the DLL is loaded. Repeats are kept: "probe sales probe" runs three steps in that
        // order.
        todo.push_back(found);
    }
    if (todo.empty()) {
        usage();
        return 2;
    }
    g_dll = LoadLibraryA(dll.c_str());
    if (!g_dll) {
        std::fprintf(stderr, "veltranova-cli: cannot load %s (error %lu)\n", dll.c_str(), GetLastError());
        return 3;
    }
    // TCP wins when both links are given. With neither, the commands run without a link opened
    // here.
    if (!tcp.empty()) {
        std::string host = tcp;
        int port = VELTRANOVA_TCP_PORT;
        // "host:1800" splits at the last colon into "host" and 1800; without a colon the default
        // port stays.
        const std::size_t colon = tcp.rfind(':');
        if (colon != std::string::npos) {
            host = tcp.substr(0, colon);
            port = std::atoi(tcp.c_str() + colon + 1);
        }
        const bool ok = get<unsigned char(__stdcall*)(const char*, int)>("InicializaSocket2")(host.c_str(), port);
        std::printf("link:    tcp %s:%d %s\n", host.c_str(), port, ok ? "connected" : "failed");
        if (!ok) return 1;
    } else if (com > 0) {
        const bool ok = get<unsigned char(__stdcall*)(unsigned char)>("InicializaSerial")(static_cast<unsigned char>(com));
        std::printf("link:    COM%d %s\n", com, ok ? "open" : "failed");
        if (!ok) return 1;
    }
    int rc = 0;
    // A failed command does not stop the ones after it. Each returns 0 or 1, so the OR gives 1
    // when at least one failed.
    for (const Command* c : todo) rc |= c->run();
    FreeLibrary(g_dll);
    return rc;
}
