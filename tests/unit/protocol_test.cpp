#include <gtest/gtest.h>

#include "protocol/frame.h"

using vn::protocol::append_checksum;
using vn::protocol::check_reply;

TEST(AppendChecksum, SumsEveryCharacterAfterTheFirst) {
    const struct {
        const char* head;
        const char* frame;
    } cases[] = {
        {"(&A", "(&A67)"},       {"(&I", "(&I6F)"},   {"(&S", "(&S79)"},
        {"(&T99N", "(&T99N3A)"}, {"(&A2", "(&A299)"}, {"(&@", "(&@66)"},
        {"(?V", "(?V95)"},       {"(", "(00)"},       {"", "00)"},
    };
    for (const auto& c : cases) EXPECT_EQ(append_checksum(c.head), c.frame) << c.head;
    // The tag-table clear frame is stored whole; it must equal its head's frame.
    const std::string clear = "(?F00L0000000000000000000000010000000032)";
    EXPECT_EQ(append_checksum(clear.substr(0, clear.size() - 3)), clear);
}

TEST(AppendChecksum, WrapsAt256) {
    // 'z' (0x7A) five times is 0x262: the checksum keeps the low byte.
    EXPECT_EQ(append_checksum("(zzzzz"), "(zzzzz62)");
    // The high half of the byte range counts as unsigned.
    EXPECT_EQ(append_checksum(std::string("(\xFF\x01")), std::string("(\xFF\x01") + "00)");
}

TEST(CheckReply, AcceptsOnlyTheRightUppercaseChecksum) {
    const struct {
        std::string reply;
        bool valid;
    } cases[] = {
        {"(0)", false},
        {"", false},
        {"(S)", false},  // "(" and "S" taken as the checksum
        {"(00)", true},  // nothing between "(" and the checksum sums to 0
        {"(ABCC6)", true},
        {"(ABCc6)", false},
        {"(ABCC6", false},
        {"(ABCC7)", false},
        {"(010101010101010101010101010101"
         "0F)",
         true},  // fifteen times 1
        {"(010101010101010101010101010101"
         "10)",
         false},
        {"(0101010101010101010101010101G1"
         "0F)",
         false},  // not a hex pair
    };
    for (const auto& c : cases) EXPECT_EQ(check_reply(c.reply), c.valid) << c.reply;
}

TEST(CheckReply, ThirtyFourCharacterReplySumsHexPairsNotCharacters) {
    // "(" + 15 pairs + 2 checksum + ")" = 34. Pairs FF,01 wrap to 0x00.
    std::string body = "FF01" + std::string(26, '0');
    ASSERT_EQ(body.size(), 30u);
    EXPECT_TRUE(check_reply("(" + body + "00)"));
    // The same text one character longer is summed by character codes.
    EXPECT_FALSE(check_reply("(" + body + "0" + "00)"));
}
