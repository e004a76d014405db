// Prints the server's route table (Api::route_table) as JSON, for the test
// that holds the API's description (docs/openapi.json) to it.
#include <cstdio>

#include "api.h"
#include "log.h"

namespace vn::server {

void log_line(const std::string&) {}

const PageFile* page_files(std::size_t& count) {
    count = 0;
    return nullptr;
}

}  // namespace vn::server

int main() {
    std::printf("%s\n", vn::server::Api::route_table().dump(2).c_str());
    return 0;
}
