// The simulator program: transports (TCP server, pseudo-terminal), the
// control channel and the scripted misbehaviour, all around one
// StationModel. Runs a poll() loop on the calling thread; each link's
// output goes through a LinkWriter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "frame.h"
#include "replay.h"
#include "station.h"
#include "writer.h"

namespace vsim {

struct Options {
    std::string host = "127.0.0.1";
    int tcp_port = -1;  // -1 = off, 0 = any free port
    bool pty = false;
    std::string pty_link;   // symlink to the pty slave, "" = none
    int baud = 9600;        // pacing of the pty output, 0 = none
    int control_port = -1;  // -1 = off, 0 = any free port
    bool verbose = false;
    std::string station_file;   // the station to start with, "" = the built-in one
    std::string replay_file;    // a trace log to play back instead of the station, "" = none
    std::uint32_t seed = 1771;  // the random source of the timed faults
};

enum class Link { tcp = 0, pty = 1 };

class Simulator {
public:
    explicit Simulator(Options opt);
    ~Simulator();

    // Sets everything up, prints the start lines, serves until a signal or
    // "quit". Returns the process exit code.
    int run();

    // Safe to call from a signal handler.
    static void request_stop();

    // Every control command with its description, for "help" and --help.
    static std::string control_help();

private:
    struct Behaviour {
        bool silent = false;
        int delay_ms = 0;
        std::size_t split_bytes = 0;
        int split_gap_ms = 0;
        int byte_gap_ms = 0;
        std::string garbage;
        // "double": a second copy of an answer, right behind it (gap 0 0)
        // or min_ms..max_ms after it; of every `every`-th answer to a frame
        // that begins with `head`.
        struct Doubling {
            bool on = false;
            int min_ms = 0;
            int max_ms = 0;
            long long every = 1;
            std::string head;
            long long seen = 0;  // answers that qualified so far
        } doubling;
        bool drop_next = false;
        std::deque<std::string> replies;
        // "inject": texts written once, each this long after the next frame.
        std::vector<std::pair<int, std::string>> injects;
    };

    struct ControlClient {
        int fd;
        std::string in;
    };

    bool set_up(std::string& err);
    bool open_pty(std::string& err);
    void tear_down();
    void loop();

    void accept_tcp();
    void read_tcp();
    void close_tcp(const char* why);
    void read_pty();
    void accept_control();
    bool read_control(ControlClient& c);  // false: close it

    void on_bytes(Link link, const char* data, std::size_t n, LinkWriter::Clock::time_point when);
    void on_frame(Link link, const std::string& frame, LinkWriter::Clock::time_point when);
    bool send_text(Link link, const std::string& text);
    bool tcp_sink(std::uint64_t conn, const char* data, std::size_t n);
    bool pty_sink(const char* data, std::size_t n);

    // The link's control commands (link_control.cpp): a table as the
    // station's, each row a handler of the words after the command.
    struct Args {
        const std::string& arg;  // everything after the command word and its space
        const std::vector<std::string>& words;
    };
    using LinkHandler = std::string (Simulator::*)(const Args&);
    struct LinkCommand {
        const char* name;
        LinkHandler handler;  // nullptr: a further help row of the command above
        bool bare;            // takes no arguments
        const char* usage;
        const char* help;
    };
    static const std::vector<LinkCommand>& link_commands();

    std::string control(const std::string& line);
    std::string on_off(const Args& a, bool& flag);
    std::string ctl_reply(const Args& a);
    std::string ctl_send(const Args& a);
    std::string ctl_silent(const Args& a);
    std::string ctl_delay(const Args& a);
    std::string ctl_split(const Args& a);
    std::string ctl_bytegap(const Args& a);
    std::string ctl_garbage(const Args& a);
    std::string ctl_double(const Args& a);
    std::string ctl_inject(const Args& a);
    std::string ctl_seed(const Args& a);
    std::string ctl_drop(const Args& a);
    std::string ctl_frames(const Args& a);
    std::string ctl_bytes(const Args& a);
    std::string ctl_clear(const Args& a);
    std::string ctl_reset(const Args& a);
    std::string ctl_status(const Args& a);
    std::string ctl_replay(const Args& a);
    std::string ctl_help(const Args& a);
    std::string ctl_quit(const Args& a);
    std::string double_text() const;

    bool load_replay(const std::string& path, std::string& err);
    // From the top of the recording: its leading receptions go out on the
    // pty now and on the next TCP client.
    void start_replay();
    // Writes unsolicited texts one after the other, each after its gap.
    void send_pieces(Link link, const std::vector<Replay::Send>& sends);
    // A whole number of milliseconds in [lo, hi], uniformly from the seeded source.
    int pick_ms(int lo, int hi);
    // Hands a job to the writer of `link`.
    void submit(Link link, LinkWriter::Job job);
    bool tcp_listening() const { return tcp_listen_ >= 0; }
    bool tcp_connected() const { return tcp_fd_ >= 0; }
    bool pty_open() const { return pty_master_ >= 0; }

    void log(const std::string& what) const;
    static const char* name(Link l) { return l == Link::tcp ? "tcp" : "pty"; }

    Options opt_;
    StationModel model_;
    StationModel start_model_;  // what "reset" brings back: --station FILE, or the built-in station
    Replay replay_;
    std::string replay_path_;
    bool replay_leading_tcp_ = false;  // the recording's leading receptions wait for a TCP client
    Behaviour b_;
    std::uint32_t seed_;
    std::mt19937 rng_;

    int tcp_listen_ = -1;
    int tcp_port_bound_ = 0;
    std::mutex tcp_mutex_;  // guards tcp_fd_/tcp_conn_ against the writer
    int tcp_fd_ = -1;
    std::uint64_t tcp_conn_ = 0;
    FrameAssembler tcp_frames_;

    int pty_master_ = -1;
    int pty_slave_keep_ = -1;  // our own slave fd, open for the whole run
    std::string pty_slave_path_;
    bool link_created_ = false;
    FrameAssembler pty_frames_;

    int control_listen_ = -1;
    int control_port_bound_ = 0;
    std::vector<ControlClient> controls_;

    std::unique_ptr<LinkWriter> tcp_writer_;
    std::unique_ptr<LinkWriter> pty_writer_;

    // A frame as received, with the wall-clock time (CLOCK_REALTIME, in
    // microseconds) of the read that completed it, for "frames time".
    struct Received {
        Link link;
        std::string frame;
        std::int64_t realtime_us;
    };
    std::vector<Received> frames_;
    std::uint64_t bytes_[2] = {0, 0};
    bool any_frame_ = false;
    Link last_rx_ = Link::tcp;
    bool quit_ = false;
};

}  // namespace vsim
