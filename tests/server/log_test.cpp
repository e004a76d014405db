// The server's log file and its rotation by size (tools/server/log.cpp),
// on real files in a folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"

namespace {

using vn::server::LogOptions;

// A file that cannot be opened reads as "<missing>", so a failed comparison tells it apart from an
// empty file.
std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The number is padded to four digits, so lines up to 9999 have the same length and a test can
// work out in whole lines where a file ends.
std::string numbered_line(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "line %04d .....................\n", n);  // 31 bytes
    return buf;
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vn-log-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/server.log";
    }
    void TearDown() override {
        // The log is reached through free functions and not through the fixture, so a file left
        // open here would carry over into the next test.
        vn::server::close_log_file();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    LogOptions options(std::uint64_t max, int keep) {
        LogOptions o;
        o.path = path_;
        o.max_bytes = max;
        o.keep = keep;
        return o;
    }
    std::string dir_, path_;
};

TEST_F(LogFile, RotatesBeforeALineWouldPassTheLimitKeepsNFilesAndLosesNoLineBetweenThem) {
    std::string error;
    ASSERT_TRUE(vn::server::open_log_file(options(100, 2), error)) << error;
    for (int n = 1; n <= 20; ++n) vn::server::write_log(numbered_line(n));
    // Three lines (93 bytes) fit under 100: 20 lines make 7 files, of which
    // the current one and two rotated ones are kept.
    EXPECT_EQ(read(path_), numbered_line(19) + numbered_line(20));
    EXPECT_EQ(read(path_ + ".1"), numbered_line(16) + numbered_line(17) + numbered_line(18));
    EXPECT_EQ(read(path_ + ".2"), numbered_line(13) + numbered_line(14) + numbered_line(15));
    EXPECT_FALSE(exists(path_ + ".3"));
}

TEST_F(LogFile, ALineLongerThanTheLimitIsWrittenWholeInAFileOfItsOwn) {
    std::string error;
    ASSERT_TRUE(vn::server::open_log_file(options(100, 3), error)) << error;
    // 251 bytes pass the limit of 100 even in an empty file. The log rotates before this line and
    // again before the next, hence two rotated files, within the three kept.
    const std::string longer = std::string(250, 'x') + "\n";
    vn::server::write_log(numbered_line(1));
    vn::server::write_log(longer);
    vn::server::write_log(numbered_line(2));
    EXPECT_EQ(read(path_ + ".2"), numbered_line(1));
    EXPECT_EQ(read(path_ + ".1"), longer);
    EXPECT_EQ(read(path_), numbered_line(2));
}

TEST_F(LogFile, AnExistingFileIsAppendedToAndCountsTowardsTheLimit) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // log opens. 81 + 31 = 112 passes 100, so the very first write rotates; a count starting at
    // zero would append the line here instead.
    std::ofstream(path_) << std::string(80, 'o') << "\n";  // 81 bytes
    std::string error;
    ASSERT_TRUE(vn::server::open_log_file(options(100, 1), error)) << error;
    vn::server::write_log(numbered_line(1));
    EXPECT_EQ(read(path_ + ".1"), std::string(80, 'o') + "\n");
    EXPECT_EQ(read(path_), numbered_line(1));
}

TEST_F(LogFile, LinesWrittenBeforeItOpensBeginIt) {
    // Makes sure no file is open, so the next line has to be held until one is.
    vn::server::close_log_file();
    vn::server::write_log(numbered_line(1));  // a service's first steps
    std::string error;
    ASSERT_TRUE(vn::server::open_log_file(options(1000, 1), error)) << error;
    vn::server::write_log(numbered_line(2));
    EXPECT_EQ(read(path_), numbered_line(1) + numbered_line(2));
}

TEST_F(LogFile, AFolderThatDoesNotExistIsAnError) {
    LogOptions o = options(1000, 1);
    o.path = dir_ + "/no such folder/server.log";
    std::string error;
    EXPECT_FALSE(vn::server::open_log_file(o, error));
    // The message has to contain the path that failed, not just report a failure.
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
}

}  // namespace
