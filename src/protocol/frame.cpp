#include "protocol/frame.h"

namespace vn::protocol {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string hex2(unsigned n) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(n >> 4) & 0xF], digits[n & 0xF]};
}

std::string append_checksum(std::string_view head) {
    unsigned sum = 0;
    for (std::size_t i = 1; i < head.size(); ++i) sum += static_cast<unsigned char>(head[i]);
    std::string frame(head);
    frame += hex2(sum & 0xFF);
    frame += ')';
    return frame;
}

bool check_reply(std::string_view reply) {
    if (reply == "(0)") return false;
    const std::size_t n = reply.size();
    if (n < 3 || reply.back() != ')') return false;
    const std::string_view received = reply.substr(n - 3, 2);
    unsigned sum = 0;
    if (n == 34) {
        // The pairs start at indexes 1 to 29 and count as byte values, "1A" as 26. Indexes 31 and
        // 32 hold the checksum itself and stay out of the sum.
        for (std::size_t i = 1; i + 1 <= 30; i += 2) {
            const int hi = hex_value(reply[i]), lo = hex_value(reply[i + 1]);
            if (hi < 0 || lo < 0) return false;
            sum += static_cast<unsigned>(hi * 16 + lo);
        }
    } else {
        for (std::size_t i = 1; i + 3 < n; ++i) sum += static_cast<unsigned char>(reply[i]);
    }
    return received == hex2(sum & 0xFF);
}

bool is_acknowledgement(std::string_view command) { return command == "(&I)" || command == "(&I6F)"; }

}  // namespace vn::protocol
