// Opening, closing and querying the two links.
#include <cstdint>
#include <string>

#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "text/convert.h"
#include "veltranova.h"

using namespace vn;

namespace {

constexpr std::int32_t kDefaultTcpPort = 1771;

using u8 = unsigned char;

u8 open_serial(unsigned char port) {
    return with_link<u8>(0, [&](Library& lib) -> u8 { return lib.open_serial(port); });
}

int open_serial_int(unsigned char port) { return open_serial(port) ? 1 : 0; }

int close_serial() {
    return with_link(0, [](Library& lib) { return lib.close_serial() ? 1 : 0; });
}

u8 open_tcp(const char* host, std::int32_t port) {
    if (!host) return 0;
    const std::string h(host);
    return with_link<u8>(0, [&](Library& lib) -> u8 { return lib.open_tcp(h, port); });
}

u8 close_tcp() {
    return with_link<u8>(1, [](Library& lib) -> u8 { return lib.close_tcp(); });
}

}  // namespace

VN_EXPORT u8 InicializaSerial(u8 port) { return open_serial(port); }
VN_EXPORT int FOX_InicializaSerial(u8 port) { return open_serial_int(port); }
VN_EXPORT int VB_OpenSerial(u8 port) { return open_serial_int(port); }
VN_EXPORT int PB_OpenSerial(u8 port) { return open_serial_int(port); }

VN_EXPORT u8 VBInicializaSerial(LibString port) {
    return guarded<u8>(0, [&]() -> u8 {
        std::int32_t n = 0;
        if (!text::parse_int(libstr::read(port), &n)) return 0;
        return open_serial(static_cast<u8>(n & 0xFF));
    });
}

VN_EXPORT u8 InicializaLogSerial(u8 port, LibString path) {
    return with_link<u8>(0, [&](Library& lib) -> u8 {
        const std::string p = libstr::read(path);
        if (p.empty() || !lib.files().create_empty(p)) return 0;
        return lib.open_serial(port);
    });
}

VN_EXPORT int FechaSerial() { return close_serial(); }
VN_EXPORT int VB_CloseSerial() { return close_serial(); }
VN_EXPORT int PB_CloseSerial() { return close_serial(); }
VN_EXPORT int FechaSerialVB() {
    return with_link(0, [](Library& lib) { return lib.close_serial() ? 0 : 1; });
}

VN_EXPORT u8 PortOpen() {
    return with_link<u8>(0, [](Library& lib) -> u8 { return lib.serial_connected(); });
}

VN_EXPORT u8 InicializaSocket(const char* host) { return open_tcp(host, kDefaultTcpPort); }
VN_EXPORT u8 InicializaSocket2(const char* host, int port) { return open_tcp(host, port); }
VN_EXPORT int VB_OpenSocket(LibString host) {
    return guarded(0, [&] {
        const std::string h = libstr::read(host);
        return open_tcp(h.c_str(), kDefaultTcpPort) ? 1 : 0;
    });
}

VN_EXPORT u8 FechaSocket() { return close_tcp(); }
VN_EXPORT int VB_CloseSocket() { return close_tcp() ? 1 : 0; }

VN_EXPORT u8 SocketOpen() {
    return with_link<u8>(0, [](Library& lib) -> u8 { return lib.tcp_connected(); });
}

VN_EXPORT u8 Connected() {
    return with_link<u8>(0, [](Library& lib) -> u8 { return lib.any_connected(); });
}

VN_EXPORT u8 Comunica() {
    return with_link<u8>(0, [](Library& lib) -> u8 { return lib.probe_controller(); });
}
