// The journal file as the capture loop sees it: bytes appended and made
// durable before the call returns. os.h gives the system's file, the tests
// a fake.
#pragma once

#include <string>
#include <string_view>

namespace vn::cli {

class DurableFile {
public:
    virtual ~DurableFile() = default;
    virtual bool append_durable(std::string_view bytes) = 0;
    // Why the last append failed, in the system's words ("" when unknown).
    virtual std::string error() const { return {}; }
};

}  // namespace vn::cli
