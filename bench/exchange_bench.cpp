// The exchange benchmark. Natively, against the simulator over a pty paced
// at 9600 baud and over TCP, in both drain modes (standard and quick):
//  - one link probe through the engine,
//  - one exchange of each command family, through the exports,
//  - the capture of a buffer of sales through LeAbastecimento and through
//    LeAbFix + Incrementa.
// Each row stands against its floor: the drains on a quiet link, the wire
// time of every command and reply at 9600 baud (10 bits a byte) on the pty
// and the simulator's own answer time. It prints the ratio, the CPU time
// the library spends as a share of the wall time, and for the pty rows the
// cost of the same work on a Windows port whose reception slept 1 ms per
// character at the default 15.6 ms timer (computed, not measured).
//
// Usage: exchange_bench [rounds [sales]] (defaults 10 and 200); VN_BENCH_MODES=standard, quiet or
// quick runs one drain mode only.
#include "sim_client.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "core/library.h"
#include "engine/engine.h"
#include "protocol/frame.h"
#include "veltranova.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// The Windows timer's default resolution: every sleep lasts a multiple.
constexpr double kTimerTickMs = 15.6;
// The reception time-out of the commands whose answer is not awaited.
constexpr double kUnansweredMs = 1.0;

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double since_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// 10 bits a byte at 9600 baud; TCP on loopback has no wire time to speak of.
double wire_ms(bool tcp, std::size_t bytes) { return tcp ? 0.0 : static_cast<double>(bytes) * 10.0 / 9.6; }

// One frame the library sends, as measured straight on the simulator.
struct Frame {
    std::string text;
    std::size_t reply_bytes = 0;  // 0: the controller does not answer it
    double answer_ms = 0;         // the simulator's time from the frame to its whole answer, on TCP
};

// The frames one call of the work sends, in order.
using Sequence = std::vector<const Frame*>;

struct Floor {
    double ms = 0;       // the floor
    double windows = 0;  // the same work with 1 ms sleeps per received character at 15.6 ms
};

// The floor of `calls` calls of the work in steady state: every exchange
// drains twice, writes its command and collects its reply. A standard
// drain listens kDrainMs. In quick mode an exchange's drains listen one
// guard time; after a command the controller does not answer one answer
// is outstanding, and the next exchange's drains wait for it as long as
// the two standard drains - unless it is a sale acknowledgement's, which
// no drain waits for.
Floor floor_of(const Sequence& seq, bool quick, bool tcp, int calls) {
    const double quiet = quick ? (tcp ? vn::kQuietTcpMs : vn::kQuietSerialMs) : vn::kDrainMs;
    bool outstanding = false;
    Floor f;
    for (int pass = 0; pass < 2; ++pass) {  // the first pass only sets up the steady state
        Floor one;
        for (const Frame* frame : seq) {
            // An outstanding answer that never comes is waited for as long
            // as the two standard drains listen.
            const double d = outstanding || !quick ? 2.0 * vn::kDrainMs : quiet;
            outstanding = false;
            one.ms += d;
            one.windows += d;
            // The simulator paces what it writes on the pty, not what it
            // reads: the command's wire time is in the Windows figure only.
            one.ms += wire_ms(tcp, frame->reply_bytes) + frame->answer_ms;
            one.windows += wire_ms(tcp, frame->text.size()) + frame->answer_ms;
            if (frame->reply_bytes == 0) {
                // A TCP reception under 10 ms is one look, without a wait.
                one.ms += tcp ? 0.0 : kUnansweredMs;
                one.windows += kTimerTickMs;
                outstanding = quick && !vn::protocol::is_acknowledgement(frame->text);
            } else {
                one.windows += static_cast<double>(frame->reply_bytes) * kTimerTickMs;
            }
        }
        f = one;
    }
    f.ms *= calls;
    f.windows *= calls;
    return f;
}

struct Row {
    std::string what;
    const char* link;
    const char* mode;
    int rounds;
    double wall, cpu;  // per round
    Floor floor;       // per round
};

void print_header() {
    std::printf("%-34s %-4s %-5s %6s %10s %10s %6s %6s %11s\n", "work", "link", "drain", "rounds", "ms", "floor_ms",
                "ratio", "cpu_%", "win15.6_ms");
}

void print(const Row& r, bool tcp) {
    char win[32] = "-";
    if (!tcp) std::snprintf(win, sizeof win, "%.0f", r.floor.windows);
    std::printf("%-34s %-4s %-5s %6d %10.1f %10.1f %6.3f %6.2f %11s\n", r.what.c_str(), r.link, r.mode, r.rounds,
                r.wall, r.floor.ms, r.wall / r.floor.ms, 100.0 * r.cpu / r.wall, win);
    std::fflush(stdout);
}

template <class Body>
void measure(Row& row, Body&& body) {
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    for (int i = 0; i < row.rounds; ++i) body();
    row.wall = since_ms(t0) / row.rounds;
    row.cpu = (cpu_ms() - c0) / row.rounds;
}

// The same with an untimed setup before each round.
template <class Setup, class Body>
void measure_after(Row& row, Setup&& setup, Body&& body) {
    double wall = 0, cpu = 0;
    for (int i = 0; i < row.rounds; ++i) {
        setup();
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        body();
        wall += since_ms(t0);
        cpu += cpu_ms() - c0;
    }
    row.wall = wall / row.rounds;
    row.cpu = cpu / row.rounds;
}

// One exchange whose drains listen `drain_ms` on a quiet line.
Floor one_exchange(const Frame& frame, double drain_ms, bool tcp) {
    Floor f;
    f.ms = drain_ms + wire_ms(tcp, frame.reply_bytes) + frame.answer_ms;
    f.windows = drain_ms + wire_ms(tcp, frame.text.size()) + frame.answer_ms +
                static_cast<double>(frame.reply_bytes) * kTimerTickMs;
    return f;
}

// One piece of work for the table: a call of the library and what the
// simulator must hold before it.
struct Work {
    std::string name;
    std::function<bool()> call;  // false: the call did not get what it should
    int sales_per_call = 0;      // sales it takes out of the buffer
    bool acks_answered = false;  // the controller answers each acknowledgement (simulator: ackreply)
};

LibString text(VeltranovaConstTextBuf& buf, const char* s) {
    return VeltranovaConstText(&buf, s, static_cast<int>(std::strlen(s)));
}

std::vector<Work> families() {
    static VeltranovaConstTextBuf nozzle;
    std::vector<Work> w;
    w.push_back({"status (&S) LeStatus", [] {
                     unsigned char states[VELTRANOVA_POSITIONS] = {};
                     LeStatus(states);
                     return states[0] != 2;
                 }});
    w.push_back({"display (&V) LeVisualizacao", [] {
                     DisplayRecord d{};
                     LeVisualizacao(&d);
                     return d.Values[0] > 0;
                 }});
    w.push_back({"totalizer GetEncerranteVolume", [] {
                     unsigned char t[256] = {};
                     GetEncerranteVolume(t, 1);
                     return t[0] > 0 && t[1] != 'F';
                 }});
    w.push_back({"mode AutorizaAbast", [] { return AutorizaAbast(text(nozzle, "01")) == 1; }});
    w.push_back({"price AlteraPreco", [] { return AlteraPreco(text(nozzle, "01"), 4.001, 3) == 1; }});
    w.push_back({"preset Preset", [] { return Preset(text(nozzle, "01"), 50.0) == 1; }});
    w.push_back({"record LeRegistro", [] {
                     SaleRecord s{};
                     LeRegistro(&s, 1);
                     return s.ReplyText[0] > 0;
                 }});
    w.push_back({"event LeEvento", [] {
                     unsigned char t[256] = {};
                     LeEvento(t, 1);
                     return t[0] > 0;
                 }});
    w.push_back({"clock SetIntClock", [] { return SetIntClock(5, 14, 30) == 1; }});
    w.push_back({"ident module FidStatus (?S)", [] {
                     unsigned char t[33] = {};
                     FidStatus(t);
                     return t[0] == 32;
                 }});
    return w;
}

// The acknowledgement's answer of a controller that confirms it.
constexpr const char* kAckReply = "(I)";
// The key under which that answer's frame is kept.
constexpr const char* kAnsweredAck = "(&I) answered";

std::vector<Work> captures(int sales) {
    std::vector<Work> w;
    const std::string n = std::to_string(sales);
    const auto read_acknowledged = [] {
        SaleRecord r{};
        LeAbastecimento(&r);
        return r.Valid == 1;
    };
    const auto read_then_increment = [] {
        SaleRecord r{};
        LeAbFix(&r);
        if (r.Valid != 1) return false;
        Incrementa();
        return true;
    };
    for (const bool answered : {false, true}) {
        const std::string acks = answered ? ", acks answered" : "";
        w.push_back({"capture " + n + " LeAbastecimento" + acks, read_acknowledged, 1, answered});
        w.push_back({"capture " + n + " LeAbFix+Incrementa" + acks, read_then_increment, 1, answered});
    }
    return w;
}

// Straight on the simulator over TCP: the reply length and the time from
// the frame to the whole answer (mean of `rounds`). No answer within 50 ms
// counts as a frame the controller does not answer.
void answer_time(int tcp_port, Frame& f, int rounds) {
    auto s = connect_tcp(tcp_port);
    if (!s) return;
    // An untimed round, a byte at a time, for the reply's length; the timed
    // rounds then read the whole reply as it comes.
    s->write(f.text);
    std::string got;
    while (got.empty() || got.back() != ')') {
        const std::string more = s->read(1, 50);
        if (more.empty()) break;
        got += more;
    }
    f.reply_bytes = got.size();
    f.answer_ms = 0;
    if (got.empty()) return;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        s->write(f.text);
        s->read(f.reply_bytes, 50);
        total += since_ms(t0);
    }
    f.answer_ms = total / rounds;
}

std::vector<std::string> received_frames(Control& control) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<std::string> out;
    for (const std::string& line : control.cmd("frames")) {
        if (line.rfind("rx ", 0) != 0) continue;
        const std::size_t at = line.find(' ', 3);
        if (at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    control.cmd("clear");
    return out;
}

void queue_sales(Control& control, int n) {
    for (int i = 0; i < n; ++i) control.cmd("sale long");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int sales = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const fs::path dir = fs::temp_directory_path() / ("vn-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SimProcess sim({"--tcp", "0", "--pty", "--pty-link", (dir / "com5").string(), "--baud", "9600", "--control", "0"});
    if (!sim.ready()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    Control control(sim.control_port);
    control.cmd("nozzle 3 state=A display=1500");  // "(&V)" shows one nozzle
    int status = 0;

    // What each call sends: one calibration call on the pty, the frames as
    // the simulator received them; then each distinct frame straight on
    // the simulator for its reply length and answer time.
    std::vector<Work> all = families();
    for (Work& w : captures(sales)) all.push_back(w);
    std::map<std::string, Frame> frames;
    std::map<std::string, std::vector<std::string>> sent;
    {
        vn::LibraryOptions options = vn::default_library_options();
        options.serial_device_dir = dir.string();
        vn::Library::load(options);
        if (!InicializaSerial(5)) {
            std::fprintf(stderr, "pty: cannot open\n");
            return 1;
        }
        for (const Work& w : all) {
            if (w.sales_per_call) queue_sales(control, 1);
            control.cmd("clear");
            w.call();
            sent[w.name] = received_frames(control);
            for (const std::string& f : sent[w.name]) frames[f].text = f;
        }
        FechaSerial();
        vn::Library::unload();
        control.cmd("clear");
        queue_sales(control, 1);  // "(&A)" answers a sale ("(&I)" comes later and takes it)
        frames["(&T99N3A)"].text = "(&T99N3A)";
        for (auto& [text, frame] : frames)
            if (text.rfind("(&I", 0) != 0 && text.rfind("(?I", 0) != 0) answer_time(sim.tcp_port, frame, 20);
        for (auto& [text, frame] : frames)
            if (text.rfind("(&I", 0) == 0 || text.rfind("(?I", 0) == 0) answer_time(sim.tcp_port, frame, 1);
        // The acknowledgement of a controller that confirms it.
        control.cmd(std::string("ackreply ") + kAckReply);
        Frame& answered = frames[kAnsweredAck];
        answered.text = "(&I)";
        answer_time(sim.tcp_port, answered, 20);
        control.cmd("reset");
        control.cmd("nozzle 3 state=A display=1500");
    }
    const auto frame_of = [&](const Work& w, const std::string& f) -> Frame& {
        return frames[w.acks_answered && f == "(&I)" ? kAnsweredAck : f];
    };
    auto sequence_of = [&](const Work& w) {
        Sequence seq;
        for (const std::string& f : sent[w.name]) seq.push_back(&frame_of(w, f));
        return seq;
    };

    print_header();
    // VN_BENCH_MODES=standard, quick or quiet: only that drain mode.
    const char* modes = std::getenv("VN_BENCH_MODES");
    for (const char* mode : {"standard", "quick", "quiet"}) {
        if (modes && std::string(modes) != mode) continue;
        const bool quick = std::string(mode) == "quick";
        const bool quiet = std::string(mode) == "quiet";
        vn::LibraryOptions options = vn::default_library_options();
        options.serial_device_dir = dir.string();
        options.quick_drain = quick;
        options.quiet_drain = quiet;
        vn::Library::load(options);
        for (const char* link : {"pty", "tcp"}) {
            const bool tcp = std::string(link) == "tcp";
            // The station as the frames were measured on: every sale queued
            // moves nozzle 1's totals, and past 8 digits its totalizer reply
            // grows by two characters.
            control.cmd("reset");
            control.cmd("nozzle 3 state=A display=1500");
            if (!(tcp ? InicializaSocket2("127.0.0.1", sim.tcp_port) : InicializaSerial(5))) {
                std::fprintf(stderr, "%s: cannot open\n", link);
                return 1;
            }

            // The link probe through the engine.
            {
                Frame& probe_frame = frames["(&T99N3A)"];
                vn::Engine& engine = vn::Library::get()->engine();
                engine.exchange("bench", probe_frame.text, 1000);  // warm-up
                Row row{"exchange (probe) engine", link, mode, rounds * 2, 0, 0, {}};
                measure(row, [&] {
                    const std::string r = engine.exchange("bench", probe_frame.text, 1000).text();
                    if (r.empty() || r[0] != '(') status = 1;
                    probe_frame.reply_bytes = r.size();
                });
                row.floor = floor_of({&probe_frame}, quick, tcp, 1);
                print(row, tcp);
            }

            // A command after the line has been quiet a while (the
            // application's own pause, untimed): the quiet drain counts it.
            // And a command right after an acknowledgement the controller
            // does not answer (a command during a capture).
            {
                Frame& probe_frame = frames["(&T99N3A)"];
                vn::Engine& engine = vn::Library::get()->engine();
                const double guard = tcp ? vn::kQuietTcpMs : vn::kQuietSerialMs;
                const auto probe = [&] {
                    const std::string r = engine.exchange("bench", probe_frame.text, 1000).text();
                    if (r.empty() || r[0] != '(') status = 1;
                };
                Row after_pause{"probe after 250 ms quiet", link, mode, rounds, 0, 0, {}};
                measure_after(
                    after_pause, [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }, probe);
                after_pause.floor = one_exchange(probe_frame, quiet ? 0.0 : quick ? guard : 2.0 * vn::kDrainMs, tcp);
                print(after_pause, tcp);
                Row after_ack{"probe after an unanswered (&I)", link, mode, rounds, 0, 0, {}};
                measure_after(
                    after_ack, [] { Incrementa(); }, probe);
                after_ack.floor = one_exchange(probe_frame, quick ? guard : 2.0 * vn::kDrainMs, tcp);
                print(after_ack, tcp);
            }

            for (const Work& w : all) {
                // Standard drains swallow a confirmation as they swallow
                // silence: the answered captures are quick-mode rows only.
                if (w.acks_answered && !quick) continue;
                Row row{w.name, link, mode, w.sales_per_call ? 1 : rounds, 0, 0, {}};
                const int calls = w.sales_per_call ? sales : 1;
                if (w.acks_answered) control.cmd(std::string("ackreply ") + kAckReply);
                if (w.sales_per_call) {
                    // One more than the capture: the warm-up read leaves the
                    // engine as every read of the capture finds it.
                    queue_sales(control, sales + 1);
                }
                if (!w.call()) {
                    std::fprintf(stderr, "%s %s %s: warm-up call failed\n", w.name.c_str(), link, mode);
                    status = 1;
                }
                measure(row, [&] {
                    for (int i = 0; i < calls; ++i)
                        if (!w.call()) status = 1;
                });
                row.floor = floor_of(sequence_of(w), quick, tcp, calls);
                print(row, tcp);
                if (w.acks_answered) control.cmd("ackreply off");
            }
            // The learned window: a controller that answers one exchange in
            // ten twice, the copy 20 ms late. Once the link has shown it,
            // every quick drain listens the standard time; the floor is the
            // standard one. Last on the link: the wariness stays with it.
            {
                Frame& probe_frame = frames["(&T99N3A)"];
                vn::Engine& engine = vn::Library::get()->engine();
                const std::string expected = engine.exchange("bench", probe_frame.text, 1000).text();
                control.cmd("double 20 20 every=10");
                for (int i = 0; i < 20; ++i) engine.exchange("bench", probe_frame.text, 1000);  // learns it
                Row row{"exchange (probe), 1 in 10 doubled", link, mode, rounds * 2, 0, 0, {}};
                int wrong = 0;
                measure(row, [&] {
                    const std::string r = engine.exchange("bench", probe_frame.text, 1000).text();
                    if (r != expected) ++wrong;
                });
                row.floor = floor_of({&probe_frame}, false, tcp, 1);
                print(row, tcp);
                if (wrong) std::printf("#   %d replies of that row were not the probe's\n", wrong);
                control.cmd("double off");
            }
            FechaSocket();
            FechaSerial();
        }
        vn::Library::unload();
    }

    std::printf("# frames of one call (reply bytes, simulator answer ms on TCP):\n");
    for (const Work& w : all) {
        std::printf("#   %-32s", w.name.c_str());
        for (const std::string& f : sent[w.name])
            std::printf(" %s=%zu/%.2f", f.c_str(), frame_of(w, f).reply_bytes, frame_of(w, f).answer_ms);
        std::printf("\n");
    }
    std::printf(
        "# floor: per exchange two drains (standard: %u ms each; quick: together one guard of %u ms pty / %u ms\n"
        "#   tcp) + the reply's wire time at 9600 baud, 10 bits a byte (pty only; the\n"
        "#   simulator paces what it writes, not what it reads, so the command's wire time is not in it) + the\n"
        "#   simulator's answer time; unanswered \"(&I)\": its %.0f ms reception (pty; on TCP one look). Quick: an\n"
        "#   unanswered command leaves one answer outstanding, and the next drains wait for it 2 x %u ms, as the\n"
        "#   standard drains do; an acknowledgement's answer is waited for by no drain. \"acks answered\": the\n"
        "#   simulator answers each acknowledgement with \"%s\" (ackreply), which the next drain or read takes.\n"
        "# ms, floor_ms, win15.6_ms: per round; a capture round is the whole buffer. cpu_%%: this process's\n"
        "#   user+system time over the wall time.\n"
        "# win15.6_ms (computed, serial only): the floor with every received character costing one 1 ms\n"
        "#   sleep rounded up to %.1f ms (instead of its 1.04 ms wire time), the 1 ms reception after\n"
        "#   \"(&I)\" one tick, the command's wire time at 9600 baud added; drains unchanged.\n",
        vn::kDrainMs, vn::kQuietSerialMs, vn::kQuietTcpMs, kUnansweredMs, vn::kDrainMs, kAckReply, kTimerTickMs);
    fs::remove_all(dir);
    return status;
}
