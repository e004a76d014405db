// The native serial device on a real pseudo-terminal, without the
// simulator: what the port does when its other side goes away.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/library.h"
#include "veltranova.h"

namespace fs = std::filesystem;

TEST(SerialPty, PortWithoutModemLinesOpensAndAVanishedPeerEndsTheReceptionAtOnce) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const fs::path dir = fs::temp_directory_path() / ("vn-pty-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_symlink(ttyname(slave), dir / "com7");
    close(slave);
    vn::LibraryOptions options = vn::default_library_options();
    options.serial_device_dir = dir.string();
    vn::Library::load(options);

    // A pty has no DTR or RTS: the open still succeeds.
    EXPECT_EQ(InicializaSerial(7), 1);
    ASSERT_EQ(write(master, "(ok)", 4), 4);
    EXPECT_EQ(vn::Library::get()->engine().receive_frame(500).text(), "(ok)");

    // The other side hangs up: the reception stops instead of finding the
    // port readable again and again until its time-out.
    close(master);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vn::Library::get()->engine().receive_frame(2000).text(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

    EXPECT_EQ(FechaSerial(), 0);
    vn::Library::unload();
    fs::remove_all(dir);
}
