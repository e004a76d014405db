#include "link.h"

#include <cstdio>
#include <cstdlib>

#include "exports.h"
#include "numbers.h"

namespace vn::cli {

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

namespace {

// The raw answer to the layout's read command, as the library hands it
// over (a frame, "(0)", a reply word or the empty text): what a read that
// gave the empty record saw. It never acknowledges.
std::string raw_read(const std::string& layout) {
    unsigned char out[256] = {};
    if (layout == "paf") {
        VeltranovaConstTextBuf buf{};
        VN_CALL(EnviaComando)(out, VeltranovaConstText(&buf, "(&A299)", 7), 3000);
    } else {
        VN_CALL(LeStringAb)(out, 0, 0);
    }
    return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
}

bool is_reply_word(const std::string& text) {
    return text.empty() || text == "SEM RESPOSTA" || text == "DESCONECTADO" || text == "FALHA ENVIO";
}

}  // namespace

// The read leaves the sale presented. When it gives the empty record, the
// raw answer says why: "(0)" is an empty buffer (a zero sale the read took
// out is followed by the next presentation), silence or a reply word is no
// answer, and anything else is an answer the read could not decode.
bool ExportController::decode(SaleRead& out) {
    if (layout_ == "paf") {
        PafSaleRecord r{};
        VN_CALL(LeAbastecimentoPAF1Fix)(&r);
        if (r.Valid != 1) return false;
        out.sale = stored_from(r);
        // The record keeps the first 87 characters of the reply; the
        // journal keeps all of it: the same presentation read once more
        // as it comes (nothing was acknowledged), taken when it begins
        // with what the record holds.
        if (out.sale.reply.size() == sizeof r.ReplyText - 1) {
            const std::string whole = raw_read(layout_);
            if (whole.size() > out.sale.reply.size() && whole.compare(0, out.sale.reply.size(), out.sale.reply) == 0)
                out.sale.reply = whole;
        }
    } else {
        SaleRecord r{};
        VN_CALL(LeAbFix)(&r);
        if (r.Valid != 1) return false;
        out.sale = stored_from(r);
    }
    out.outcome = ReadOutcome::sale;
    return true;
}

namespace {

SaleRead no_sale(const std::string& raw) {
    SaleRead out;
    if (raw == "(0)") {
        out.outcome = ReadOutcome::empty;
    } else if (is_reply_word(raw)) {
        out.outcome = ReadOutcome::no_answer;
    } else {
        out.outcome = ReadOutcome::not_a_sale;
        out.reply = raw;
    }
    return out;
}

}  // namespace

SaleRead ExportController::read() {
    SaleRead out;
    if (!after_sale_) {
        const std::string raw = raw_read(layout_);
        if (raw == "(0)" || is_reply_word(raw)) return no_sale(raw);
        // Something is presented: the decoding read takes it, or it is an
        // answer the read cannot decode.
        after_sale_ = decode(out);
        return after_sale_ ? out : no_sale(raw);
    }
    after_sale_ = decode(out);
    return after_sale_ ? out : no_sale(raw_read(layout_));
}

// ReadSerial collects for a whole standard drain (100 ms) with no command:
// the empty text (serial) or "SEM RESPOSTA" (TCP) when nothing came.
void ExportController::settle() {
    for (int i = 0; i < 50; ++i) {
        const char* got = VN_CALL(ReadSerial)(100);
        const std::string text = got ? got : "";
        if (text.empty() || text == "SEM RESPOSTA" || text == "DESCONECTADO") return;
    }
}

void ExportController::acknowledge() { VN_CALL(Incrementa)(); }

}  // namespace vn::cli
