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
#include <string>
#include <vector>

#include "frame.hpp"
#include "station.hpp"
#include "writer.hpp"

namespace vsim {

struct Options {
    std::string host = "127.0.0.1";
    int tcpPort = -1;      // -1 = off, 0 = any free port
    bool pty = false;
    std::string ptyLink;   // symlink to the pty slave, "" = none
    int baud = 9600;       // pacing of the pty output, 0 = none
    int controlPort = -1;  // -1 = off, 0 = any free port
    bool verbose = false;
};

enum class Link { Tcp = 0, Pty = 1 };

class Simulator {
public:
    explicit Simulator(Options opt);
    ~Simulator();

    // Sets everything up, prints the start lines, serves until a signal or
    // "quit". Returns the process exit code.
    int run();

    // Safe to call from a signal handler.
    static void requestStop();

private:
    struct Behaviour {
        bool silent = false;
        int delayMs = 0;
        std::size_t splitBytes = 0;
        int splitGapMs = 0;
        int byteGapMs = 0;
        std::string garbage;
        bool doubled = false;
        bool dropNext = false;
        std::deque<std::string> replies;
    };

    struct ControlClient {
        int fd;
        std::string in;
    };

    bool setUp(std::string& err);
    void tearDown();
    void loop();

    void acceptTcp();
    void readTcp();
    void closeTcp(const char* why);
    void readPty();
    void acceptControl();
    bool readControl(ControlClient& c);  // false: close it

    void onBytes(Link link, const char* data, std::size_t n,
                 LinkWriter::Clock::time_point when);
    void onFrame(Link link, const std::string& frame, LinkWriter::Clock::time_point when);
    bool sendText(Link link, const std::string& text);
    bool tcpSink(std::uint64_t conn, const char* data, std::size_t n);
    bool ptySink(const char* data, std::size_t n);

    std::string control(const std::string& line);
    std::string statusText() const;

    void log(const std::string& what) const;
    static const char* name(Link l) { return l == Link::Tcp ? "tcp" : "pty"; }

    Options opt_;
    StationModel model_;
    Behaviour b_;

    int tcpListen_ = -1;
    int tcpPortBound_ = 0;
    std::mutex tcpMutex_;          // guards tcpFd_/tcpConn_ against the writer
    int tcpFd_ = -1;
    std::uint64_t tcpConn_ = 0;
    FrameAssembler tcpFrames_;

    int ptyMaster_ = -1;
    int ptySlaveKeep_ = -1;        // our own slave fd, open for the whole run
    std::string ptySlavePath_;
    bool linkCreated_ = false;
    FrameAssembler ptyFrames_;

    int controlListen_ = -1;
    int controlPortBound_ = 0;
    std::vector<ControlClient> controls_;

    std::unique_ptr<LinkWriter> tcpWriter_;
    std::unique_ptr<LinkWriter> ptyWriter_;

    std::vector<std::pair<Link, std::string>> frames_;
    std::uint64_t bytes_[2] = {0, 0};
    bool anyFrame_ = false;
    Link lastRx_ = Link::Tcp;
    bool quit_ = false;
};

}  // namespace vsim
