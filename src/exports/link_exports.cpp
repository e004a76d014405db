// Opening, closing and querying the two links, and the link probe.
#include "exports/family.h"
#include "text/convert.h"

namespace {

bool open_serial_port(Library& lib, u8 port) {
    if (!lib.serial().open(port)) return false;
    lib.engine().link_opened(lib.serial().name());
    return true;
}

u8 open_serial(u8 port) {
    return with_link<u8>(0, [&](Library& lib) -> u8 { return open_serial_port(lib, port); });
}

int open_serial_int(u8 port) { return open_serial(port) ? 1 : 0; }

// Whether the port is still open after the close.
bool close_serial() {
    return with_link(false, [](Library& lib) {
        lib.serial().close();
        return lib.serial().connected();
    });
}

// A host that names nothing (null or empty) closes the connection and
// connects nowhere: an empty name would otherwise reach the resolver and
// connect to this machine.
u8 open_tcp(const char* host, std::int32_t port) {
    const std::string h = host ? host : "";
    return with_link<u8>(0, [&](Library& lib) -> u8 {
        if (h.empty()) {
            lib.tcp().close();
            return 0;
        }
        if (!lib.tcp().open(h, port)) return 0;
        lib.engine().link_opened(h + ":" + std::to_string(port));
        return 1;
    });
}

// Whether the client is no longer connected after the close.
bool close_tcp() {
    return with_link(true, [](Library& lib) {
        lib.tcp().close();
        return !lib.tcp().connected();
    });
}

// The state queries answer at once, also while another thread's exchange
// holds the link lock: the flags they read are the links' atomic ones.
template <class Query>
u8 link_state(Query query) {
    return guarded<u8>(0, [&]() -> u8 {
        Library* lib = Library::get();
        return lib && query(*lib);
    });
}

// The probe: any answer counts, "SEM RESPOSTA" on TCP included; serial
// silence, a failed send and no link do not.
const auto kProbe = row_of<Comunica>(cmd::command("SerialNumber", 500, "(&T99N").with_checksum())
                        .judged(cmd::Judge::kinds({ReplyKind::received, ReplyKind::no_answer}))
                        .writes([](const cmd::Answer&) -> u8 { return 1; });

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
        return open_serial_port(lib, port);
    });
}

// 0 = closed, 1 = still open; FechaSerialVB the other way round.
VN_EXPORT int FechaSerial() { return close_serial() ? 1 : 0; }
VN_EXPORT int VB_CloseSerial() { return close_serial() ? 1 : 0; }
VN_EXPORT int PB_CloseSerial() { return close_serial() ? 1 : 0; }
VN_EXPORT int FechaSerialVB() { return close_serial() ? 0 : 1; }

VN_EXPORT u8 PortOpen() {
    return link_state([](Library& lib) { return lib.serial().connected(); });
}

VN_EXPORT u8 InicializaSocket(const char* host) { return open_tcp(host, kDefaultTcpPort); }
VN_EXPORT u8 InicializaSocket2(const char* host, int port) { return open_tcp(host, port); }
VN_EXPORT int VB_OpenSocket(LibString host) {
    return guarded(0, [&] {
        const std::string h = libstr::read(host);
        return open_tcp(h.c_str(), kDefaultTcpPort) ? 1 : 0;
    });
}

// 1 = no longer connected.
VN_EXPORT u8 FechaSocket() { return close_tcp() ? 1 : 0; }
VN_EXPORT int VB_CloseSocket() { return close_tcp() ? 1 : 0; }

VN_EXPORT u8 SocketOpen() {
    return link_state([](Library& lib) { return lib.tcp().connected(); });
}

VN_EXPORT u8 Connected() {
    return link_state([](Library& lib) { return lib.serial().connected() || lib.tcp().connected(); });
}

VN_EXPORT u8 Comunica() { return cmd::run(kProbe); }
