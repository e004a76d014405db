// The file seam: what the trace log and the log-file open need.
#pragma once

#include <string>

namespace vn {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual bool exists(const std::string& path) = 0;
    // Creates the file empty, or empties an existing one.
    virtual bool create_empty(const std::string& path) = 0;
    // Appends data to an existing file; false when it cannot be opened.
    virtual bool append(const std::string& path, const std::string& data) = 0;
};

FileSystem& system_files();

}  // namespace vn
