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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const fs::path dir = fs::temp_directory_path() / ("vn-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SimProcess sim({"--tcp", "0", "--pty", "--pty-link", (dir / "com5").string(), "--baud", "9600"});
    if (!sim.ready()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    vn::LibraryOptions options = vn::default_library_options();
    options.serial_device_dir = dir.string();
    vn::Library::load(options);
    const std::string command = "(&T99N3A)";

    std::printf("%-5s %9s %9s %9s %7s %7s\n", "link", "exchanges", "mean_ms", "floor_ms", "ratio", "cpu_%");
    int status = 0;
    for (const char* link : {"pty", "tcp"}) {
        const bool tcp = std::string(link) == "tcp";
        if (!(tcp ? InicializaSocket2("127.0.0.1", sim.tcp_port) : InicializaSerial(5))) {
            std::fprintf(stderr, "%s: cannot open\n", link);
            return 1;
        }
        vn::Engine& engine = vn::Library::get()->engine();
        std::size_t reply_bytes = engine.exchange("bench", command, 1000).text().size();  // warm-up
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            const std::string r = engine.exchange("bench", command, 1000).text();
            if (r.empty() || r[0] != '(') status = 1;
            reply_bytes = r.size();
        }
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
        const double cpu = (cpu_ms() - c0) / rounds;
        // 10 bits a byte at 9600 baud; TCP on loopback has no wire time to speak of.
        const double wire = tcp ? 0.0 : (command.size() + reply_bytes) * 10.0 / 9.6;
        const double floor = 2.0 * vn::kDrainMs + wire;
        std::printf("%-5s %9d %9.1f %9.1f %7.3f %7.2f\n", link, rounds, wall, floor, wall / floor, 100.0 * cpu / wall);
        FechaSocket();
        FechaSerial();
    }
    vn::Library::unload();
    fs::remove_all(dir);
    return status;
}
