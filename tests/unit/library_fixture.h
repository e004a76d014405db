// The library loaded on scripted links and the fake clock, as the export
// tests start from it: a serial port COM1 and a TCP peer "ctl:1771" on the
// fake factory, in-memory files, and the trace log's marker and file names
// ("marker", "trace" + ddmm-hh + ".log"; the trace is on while the marker
// file exists). The raw, read, sale and command export tests derive from
// it; a fixture whose links wrap the factory's (to drop a link
// mid-exchange) loads through them in its own SetUp.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/library.h"
#include "fakes.h"
#include "veltranova.h"

namespace vn::testing {

// Loads the library over links with the test trace names.
inline void load_library(LinkFactory& links, FakeClock& clock, FakeFiles& files) {
    LibraryOptions o;
    o.trace_marker = "marker";
    o.trace_file_prefix = "trace";
    Library::load(links, clock, files, o);
}

class LibraryTest : public ::testing::Test {
public:  // the case tables' lambdas reach the fixture through a reference
    FakeClock clock;
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com = factory.add_port("COM1");
    std::shared_ptr<Wire> peer = factory.add_peer("ctl:1771");

    void SetUp() override { load_library(factory, clock, files); }
    void TearDown() override { Library::unload(); }

    void open_serial() { ASSERT_EQ(InicializaSerial(1), 1); }
    void open_tcp() { ASSERT_EQ(InicializaSocket("ctl"), 1); }
};

}  // namespace vn::testing
