// A text as a JSON string: quotes and backslashes escaped, control and
// non-ASCII bytes as \u00XX (the journal's texts are bytes, not UTF-8).
// Pure code; the export, the server and call's records use it.
#pragma once

#include <string>

namespace vn::cli {

std::string json_quoted(const std::string& text);

}  // namespace vn::cli
