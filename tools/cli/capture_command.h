// The capture command line: `capture [--journal PATH] [--until-empty |
// --poll N] [--layout std|paf]` and `capture --export csv|json|table JOURNAL`.
#pragma once

#include <string>
#include <vector>

#include "link.h"

namespace vn::cli {

// Whether the arguments ask for an export only (no library, no link).
bool capture_exports_only(const std::vector<std::string>& args);
// The exit code: 0 done (buffer empty or stopped), 1 the link failed,
// 2 usage, 4 the journal cannot be opened or written.
int run_capture(const LinkTarget& link, const std::vector<std::string>& args);

}  // namespace vn::cli
