// One command exchange on the pty (paced at 9600 baud by the simulator) and
// on TCP, against its floor: the two drains on a quiet link plus the wire
// time of command and reply. Prints the ratio and the CPU time the library
// spends per exchange.
#include "sim_client.h"

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "core/library.h"
#include "engine/engine.h"
#include "veltranova.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// 10 bits a byte at 9600 baud; TCP on loopback has no wire time to speak of.
double wire_ms(bool tcp, std::size_t bytes) { return tcp ? 0.0 : static_cast<double>(bytes) * 10.0 / 9.6; }

struct Row {
    const char* what;
    const char* link;
    int rounds;
    double wall, floor, cpu;
};

void print(const Row& r) {
    std::printf("%-22s %-5s %7d %9.1f %9.1f %7.3f %7.2f\n", r.what, r.link, r.rounds, r.wall, r.floor, r.wall / r.floor,
                100.0 * r.cpu / r.wall);
}

template <class Body>
Row measure(const char* what, const char* link, int rounds, Body&& body) {
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
    return {what, link, rounds, wall, 0, (cpu_ms() - c0) / rounds};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const fs::path dir = fs::temp_directory_path() / ("vn-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SimProcess sim(
        {"--tcp", "0", "--pty", "--pty-link", (dir / "com5").string(), "--baud", "9600", "--control", "0"});
    if (!sim.ready()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    Control control(sim.control_port);
    const std::string command = "(&T99N3A)";

    std::printf("%-22s %-5s %7s %9s %9s %7s %7s\n", "work", "link", "rounds", "mean_ms", "floor_ms", "ratio", "cpu_%");
    int status = 0;
    for (const bool quick : {false, true}) {
        vn::LibraryOptions options = vn::default_library_options();
        options.serial_device_dir = dir.string();
        options.quick_drain = quick;
        vn::Library::load(options);
        for (const char* link : {"pty", "tcp"}) {
            const bool tcp = std::string(link) == "tcp";
            if (!(tcp ? InicializaSocket2("127.0.0.1", sim.tcp_port) : InicializaSerial(5))) {
                std::fprintf(stderr, "%s: cannot open\n", link);
                return 1;
            }
            // The quiet waits of one drain: a specified drain listens kDrainMs,
            // a quick one its guard time when nothing is outstanding.
            const double drain = quick ? (tcp ? vn::kQuietTcpMs : vn::kQuietSerialMs) : vn::kDrainMs;
            vn::Engine& engine = vn::Library::get()->engine();
            std::size_t reply_bytes = engine.exchange("bench", command, 1000).text().size();  // warm-up
            Row probe = measure(quick ? "exchange (probe) quick" : "exchange (probe)", link, rounds, [&] {
                const std::string r = engine.exchange("bench", command, 1000).text();
                if (r.empty() || r[0] != '(') status = 1;
                reply_bytes = r.size();
            });
            probe.floor = 2.0 * drain + wire_ms(tcp, command.size() + reply_bytes);
            print(probe);

            // A sale read with its acknowledgement: "(&A)" and its 52-character
            // reply, then "(&I)" with its 1 ms reception, each behind two
            // drains. The simulator does not answer "(&I)": in quick mode the
            // next read's first drain waits for that answer as long as a
            // specified drain does.
            for (int i = 0; i < rounds; ++i) control.cmd("sale long");
            Row sale = measure(quick ? "sale read + ack quick" : "sale read + ack", link, rounds, [&] {
                SaleRecord r;
                LeAbastecimento(&r);
                if (!r.Valid) status = 1;
            });
            sale.floor = (quick ? vn::kDrainMs + 3.0 * drain : 4.0 * drain) + 1.0 + wire_ms(tcp, 4 + 52 + 4);
            print(sale);
            FechaSocket();
            FechaSerial();
        }
        vn::Library::unload();
    }
    fs::remove_all(dir);
    return status;
}
