// The native serial device on a real pseudo-terminal, without the
// simulator: what the port does when its other side goes away.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>

#include "core/library.h"
#include "link/device.h"
#include "veltranova.h"

namespace fs = std::filesystem;

namespace {

// The system's serial devices, with every read of them counted.
struct CountingLinks final : vn::LinkFactory {
    struct Device final : vn::SerialDevice {
        Device(std::unique_ptr<vn::SerialDevice> d, long& n) : real(std::move(d)), reads(n) {}
        bool configure() override { return real->configure(); }
        vn::LineControl set_control_lines() override { return real->set_control_lines(); }
        long write(std::string_view data) override { return real->write(data); }
        long read(char* buf, std::size_t max, std::uint32_t wait_ms) override {
            ++reads;
            return real->read(buf, max, wait_ms);
        }
        std::unique_ptr<vn::SerialDevice> real;
        long& reads;
    };
    explicit CountingLinks(const std::string& dir) : system(vn::system_link_factory(dir)) {}
    std::unique_ptr<vn::SerialDevice> open_serial(const std::string& name) override {
        std::unique_ptr<vn::SerialDevice> d = system->open_serial(name);
        if (!d) return nullptr;
        return std::make_unique<Device>(std::move(d), reads);
    }
    std::unique_ptr<vn::TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        return system->connect_tcp(host, port);
    }
    std::unique_ptr<vn::LinkFactory> system;
    long reads = 0;
};

}  // namespace

TEST(SerialPty, PortWithoutModemLinesOpensAndAVanishedPeerEndsTheReceptionAtOnce) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const fs::path dir = fs::temp_directory_path() / ("vn-pty-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_symlink(ttyname(slave), dir / "com7");
    close(slave);
    vn::LibraryOptions options = vn::default_library_options();
    options.serial_device_dir = dir.string();
    CountingLinks links(dir.string());
    vn::Library::load(links, vn::system_clock(), vn::system_files(), options);

    // A pty has no DTR or RTS: the open still succeeds.
    EXPECT_EQ(InicializaSerial(7), 1);
    ASSERT_EQ(write(master, "(ok)", 4), 4);
    EXPECT_EQ(vn::Library::get()->engine().receive_frame(500).text(), "(ok)");

    // The other side hangs up: the reception stops instead of finding the
    // port readable again and again until its time-out. Counted, not timed:
    // a reception that kept trying would ask the device for a byte at every
    // wake-up of its 2000 ms (POLLHUP wakes it at once, so thousands of
    // times); one that stops asks once.
    close(master);
    const long reads_before = links.reads;
    EXPECT_EQ(vn::Library::get()->engine().receive_frame(2000).text(), "");
    EXPECT_GE(links.reads - reads_before, 1);
    EXPECT_LE(links.reads - reads_before, 2);

    EXPECT_EQ(FechaSerial(), 0);
    vn::Library::unload();
    fs::remove_all(dir);
}
