// The controller link named on the command line, opened through the
// library's exports, and the capture loop's view of it.
#pragma once

#include <string>

#include "capture.h"
#include "sale_fields.h"
#include "veltranova.h"

namespace vn::cli {

struct LinkTarget {
    enum class Kind { none, tcp, serial };
    Kind kind = Kind::none;
    std::string host;
    int port = VELTRANOVA_TCP_PORT;
    int com = 0;

    // "tcp:127.0.0.1:1771", "COM20"
    std::string name() const;
};

// HOST[:PORT]; false when the port is not a number from 1 to 65535.
bool parse_tcp(const std::string& text, LinkTarget& out);
// N from 1 to 255. Native build: also a device link's path, ".../comN",
// whose folder becomes the folder of the serial devices (device_dir).
bool parse_com(const std::string& text, LinkTarget& out, std::string& device_dir);

// Opens the link (InicializaSocket2 / InicializaSerial).
bool open_link(const LinkTarget& link);
// SocketOpen / PortOpen.
bool link_up(const LinkTarget& link);

// The capture loop's controller over the exports: reads with LeAbFix (or
// LeAbastecimentoPAF1Fix for layout "paf"), acknowledges with Incrementa.
// The empty record does not tell "(0)" from silence, the raw read
// (LeStringAb, or "(&A299)" for "paf") tells but does not decode: after a
// read that found a sale (and at first) the decoding read goes first, and
// the raw read only when it gave the empty record; after a read that found
// none the raw read goes first, so that checking an empty buffer is one
// exchange, and the decoding read follows only when a sale is presented.
class ExportController final : public Controller {
public:
    ExportController(LinkTarget link, std::string layout) : link_(std::move(link)), layout_(std::move(layout)) {}
    std::string link_name() const override { return link_.name(); }
    bool open() override { return open_link(link_); }
    bool link_up() override { return cli::link_up(link_); }
    SaleRead read() override;
    void acknowledge() override;
    void settle() override;

private:
    // Reads the presented sale into out; false with the empty record.
    bool decode(SaleRead& out);

    LinkTarget link_;
    std::string layout_;
    bool after_sale_ = true;  // the last read found a sale (or none was made yet)
};

}  // namespace vn::cli
