// What the suites that run the library against the simulator share: a
// folder of the suite's own with the library loaded to keep its trace there
// and find its serial device there, the simulator on TCP and on a pty
// linked as "comN" in that folder, and a fixture that starts every test on
// a reset station with one link open.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/library.h"
#include "sim_client.h"
#include "veltranova.h"

namespace simtest {

namespace fs = std::filesystem;

// The text of a counted string: its length byte, then the characters.
inline std::string counted(const unsigned char* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }

// Both links closed, as an application leaves them.
inline void close_links() {
    FechaSocket();
    FechaSerial();
}

// Opens the simulator's TCP port or the pty behind COM `com`; the open's result (1: open).
inline int open_link(bool tcp, const SimProcess& sim, int com) {
    return tcp ? InicializaSocket2("127.0.0.1", sim.tcp_port) : InicializaSerial(com);
}

// A folder under the temporary directory, named after the suite and this
// process, and the library loaded for it: the trace marker "debugdll.log"
// and the trace files `trace_prefix` + "ddmm-hh.log" there, "COMn" the
// device link "comn" there. Unloaded and removed again at the end. The
// drain options come from `base`.
class LibraryFolder {
public:
    explicit LibraryFolder(const std::string& name, const std::string& trace_prefix = "veltranovadll",
                           const vn::LibraryOptions& base = {})
        : dir_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        vn::LibraryOptions options = base;
        options.trace_marker = marker().string();
        options.trace_file_prefix = (dir_ / trace_prefix).string();
        options.serial_device_dir = dir_.string();
        vn::Library::load(options);
    }
    ~LibraryFolder() {
        vn::Library::unload();
        fs::remove_all(dir_);
    }
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path marker() const { return dir_ / "debugdll.log"; }

private:
    fs::path dir_;
};

// The simulator on a TCP port of its own and a pty linked as "comN" in
// `dir`, with its control channel; `extra` adds to its arguments.
inline std::unique_ptr<SimProcess> start_simulator(const fs::path& dir, int com,
                                                   const std::vector<std::string>& extra = {},
                                                   const std::string& stderr_path = "") {
    std::vector<std::string> args = {"--tcp",     "0", "--pty-link", (dir / ("com" + std::to_string(com))).string(),
                                     "--control", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SimProcess>(args, stderr_path);
}

// A suite's world: its folder, the library loaded for it, and one simulator
// for all its tests, its pty behind COM `com`.
class SimWorld {
public:
    SimWorld(const std::string& name, int com, const vn::LibraryOptions& options = {})
        : folder_(name, "veltranovadll", options),
          com_(com),
          sim_(start_simulator(folder_.dir(), com)),
          ctl_(sim_->control_port) {}

    const fs::path& dir() const { return folder_.dir(); }
    SimProcess& sim() { return *sim_; }
    Control& ctl() { return ctl_; }
    int com() const { return com_; }

private:
    LibraryFolder folder_;
    int com_;
    std::unique_ptr<SimProcess> sim_;
    Control ctl_;
};

// A suite with a world of its own: `Suite` names its folder (kFolder) and
// the COM number of its pty (kCom), distinct from every other suite's; a
// suite's own library_options() set the drains the library loads with.
// Each test starts on a reset station with both links closed, and ends
// with both closed.
template <class Suite, class Base = ::testing::Test>
class SimSuite : public Base {
public:
    static vn::LibraryOptions library_options() { return {}; }
    static void SetUpTestSuite() { world_ = new SimWorld(Suite::kFolder, Suite::kCom, Suite::library_options()); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(sim().ready());
        EXPECT_EQ(ctl().cmd("reset").back(), "ok");
        close_links();
    }
    void TearDown() override { close_links(); }

    static const fs::path& dir() { return world_->dir(); }
    static SimProcess& sim() { return world_->sim(); }
    static Control& ctl() { return world_->ctl(); }
    // Opens one link, "tcp" or the pty; the open's result (1: open).
    static int open_link(bool tcp) { return simtest::open_link(tcp, sim(), world_->com()); }
    // The simulator's frame log ("rx tcp (&S)", "rx pty (&S)"), once `n` frames are there.
    static std::vector<std::string> frames(std::size_t n) { return ctl().frames(n); }

private:
    inline static SimWorld* world_ = nullptr;
};

// The link of a suite's parameter: the parameter itself, "tcp" or "pty", or
// the last part of a tuple.
inline std::string link_of(const char* param) { return param; }
template <class... Parts>
std::string link_of(const std::tuple<Parts...>& param) {
    return std::get<sizeof...(Parts) - 1>(param);
}

// A suite run once per link: each test starts with its link open and the
// simulator's frame log empty.
template <class Suite, class Param = const char*>
class LinkSimTest : public SimSuite<Suite, ::testing::TestWithParam<Param>> {
    using World = SimSuite<Suite, ::testing::TestWithParam<Param>>;

protected:
    void SetUp() override {
        World::SetUp();
        if (this->HasFatalFailure()) return;
        ASSERT_EQ(World::open_link(tcp()), 1) << link();
        World::ctl().cmd("clear");
    }

    bool tcp() const { return link() == "tcp"; }
    // The link as the simulator names it: "tcp" or "pty".
    std::string link() const { return link_of(this->GetParam()); }
    // A frame as the simulator logs it when it came over this link.
    std::string rx(const std::string& frame) const { return "rx " + link() + " " + frame; }
    // The frames of the log without the link's name, once `n` are there.
    static std::vector<std::string> sent(std::size_t n) {
        std::vector<std::string> f = World::frames(n);
        for (std::string& s : f) s.erase(0, s.find(' ', 3) + 1);  // "rx tcp " or "rx pty "
        return f;
    }
};

}  // namespace simtest
