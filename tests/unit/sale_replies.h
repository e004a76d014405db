// Sale replies built field by field with the controller's checksums, for
// the tests of the decoders, the sale exports and the fuzz targets.
#pragma once

#include <string>

#include "protocol/frame.h"

namespace vn::testing {

// The fields of a standard sale reply, in their order on the wire.
struct Sale {
    std::string amount = "012345", volume = "001234", price = "2999", code = "3A", seconds = "0E11", nozzle = "01",
                day = "15", hour = "14", minute = "30";
    std::string month = "06", number = "0042", totalizer = "0012345678", status = "00";

    std::string head() const { return amount + volume + price + code + seconds + nozzle + day + hour + minute; }
    std::string long_body() const { return head() + month + number + totalizer + status; }
};

// 52 characters: the checksum sums the character codes after the "(".
inline std::string long_reply(const Sale& s) { return protocol::append_checksum("(" + s.long_body()); }

// 34 characters: the checksum sums positions 2-31 read as hexadecimal pairs.
inline std::string short_reply(const Sale& s) {
    const std::string h = s.head();
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) sum += std::stoul(h.substr(i, 2), nullptr, 16);
    return "(" + h + protocol::hex2(sum & 0xFF) + ")";
}

inline const char kTag1[] = "ABCDEF0123456789";
inline const char kTag2[] = "9876543210FEDCBA";

// 75 characters: "(" + letter + the standard positions 2-49 + tag + six
// characters not decoded + checksum + ")". The controller's checksum leaves
// the letter out.
inline std::string fid_reply(const Sale& s, const std::string& letter = "A", const std::string& tag = kTag1) {
    std::string r = protocol::append_checksum("(" + s.long_body() + tag + "XYZ123");
    return r.insert(1, letter);
}

// 87 characters, two tags and two characters not decoded.
inline std::string fid2_reply(const Sale& s, const std::string& letter = "@") {
    std::string r = protocol::append_checksum("(" + s.long_body() + kTag1 + kTag2 + "QQ");
    return r.insert(1, letter);
}

// 123 characters of the fiscal layout.
struct PafSale {
    std::string kind = "K", amount = "012345", volume = "001234", price = "2999", code = "3A", seconds = "0E11",
                nozzle = "07", day = "05", hour = "14", minute = "30", month = "11", year = "24", number1 = "123456",
                decimal1 = "0000123456", decimal2 = "0098765432", number2 = "12", number3 = "34", number4 = "56",
                number5 = "87654321", tag1 = kTag1, tag2 = kTag2, status = "00";
};

inline std::string paf_reply(const PafSale& p) {
    return protocol::append_checksum("(" + std::string("xx") + p.kind + "yyyyyyyy" + p.amount + p.volume + p.price +
                                     p.code + p.seconds + p.nozzle + p.day + p.hour + p.minute + p.month + p.year +
                                     p.number1 + p.decimal1 + p.decimal2 + p.number2 + p.number3 + p.number4 +
                                     p.number5 + p.tag1 + p.tag2 + p.status);
}

}  // namespace vn::testing
