#include "link.h"

#include <cstdio>
#include <cstdlib>

#include "exports.h"

namespace vn::cli {
namespace {

bool parse_number(const std::string& text, int low, int high, int& out) {
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

std::string LinkTarget::name() const {
    switch (kind) {
    case Kind::tcp:
        return "tcp:" + host + ":" + std::to_string(port);
    case Kind::serial:
        return "COM" + std::to_string(com);
    case Kind::none:
        break;
    }
    return "none";
}

bool parse_tcp(const std::string& text, LinkTarget& out) {
    out.kind = LinkTarget::Kind::tcp;
    out.host = text;
    out.port = VELTRANOVA_TCP_PORT;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        out.host = text.substr(0, colon);
        if (!parse_number(text.substr(colon + 1), 1, 65535, out.port)) return false;
    }
    return !out.host.empty();
}

bool parse_com(const std::string& text, LinkTarget& out, std::string& device_dir) {
    out.kind = LinkTarget::Kind::serial;
    if (parse_number(text, 1, 255, out.com)) return true;
#if !defined(_WIN32)
    const std::size_t slash = text.rfind('/');
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    if (base.size() > 3 && base.compare(0, 3, "com") == 0 && parse_number(base.substr(3), 1, 255, out.com)) {
        device_dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
        return true;
    }
#else
    (void)device_dir;
#endif
    return false;
}

bool open_link(const LinkTarget& link) {
    switch (link.kind) {
    case LinkTarget::Kind::tcp:
        return VN_CALL(InicializaSocket2)(link.host.c_str(), link.port) != 0;
    case LinkTarget::Kind::serial:
        if (VN_CALL(PortOpen)()) VN_CALL(FechaSerial)();
        return VN_CALL(InicializaSerial)(static_cast<unsigned char>(link.com)) != 0;
    case LinkTarget::Kind::none:
        break;
    }
    return false;
}

bool link_up(const LinkTarget& link) {
    switch (link.kind) {
    case LinkTarget::Kind::tcp:
        return VN_CALL(SocketOpen)() != 0;
    case LinkTarget::Kind::serial:
        return VN_CALL(PortOpen)() != 0;
    case LinkTarget::Kind::none:
        break;
    }
    return false;
}

SaleRead ExportController::read() {
    SaleRead out;
    if (layout_ == "paf") {
        PafSaleRecord r{};
        VN_CALL(LeAbastecimentoPAF1Fix)(&r);
        out.valid = r.Valid == 1;
        if (out.valid) out.sale = stored_from(r);
    } else {
        SaleRecord r{};
        VN_CALL(LeAbFix)(&r);
        out.valid = r.Valid == 1;
        if (out.valid) out.sale = stored_from(r);
    }
    return out;
}

void ExportController::acknowledge() { VN_CALL(Incrementa)(); }

}  // namespace vn::cli
