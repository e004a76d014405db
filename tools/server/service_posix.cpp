// The service seam natively: there is no service manager, so the commands
// are refused and the server runs as a console program only.
#include <cstdio>

#include "service.h"

namespace vn::server::service {

int command(const std::vector<std::string>&, const Commands&) {
    std::fprintf(stderr, "veltranova-server: the service commands are for Windows' service manager\n");
    return 2;
}

std::string data_folder(std::string& error) {
    error = "no service data folder here";
    return "";
}

}  // namespace vn::server::service
