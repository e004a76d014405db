// Counted strings, library-managed texts, returned texts, the NUL escape
// and the library's own number conversions.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <thread>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "boundary/nul_escape.h"
#include "boundary/returned_text.h"
#include "decimal_comma.h"
#include "text/convert.h"
#include "veltranova.h"

namespace lib = vn::libstr;

extern "C" int vn_header_c_record_size(void);
extern "C" int vn_header_c_const_text_length(void);

TEST(PublicHeader, IsValidCAndAgreesWithCpp) {
    EXPECT_EQ(vn_header_c_record_size(), static_cast<int>(sizeof(VersionRecord)));
    EXPECT_EQ(vn_header_c_const_text_length(), 3);
}

TEST(CountedString, WritesLengthAndCharactersOnlyAndCutsToCapacity) {
    unsigned char buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    vn::write_counted(buf, 5, "abcdefgh");
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 5), "abcde");
    EXPECT_EQ(buf[6], 0xEE);  // the byte after the room is never touched
    EXPECT_EQ(vn::read_counted(buf, 5), "abcde");
    buf[0] = 200;  // a length beyond the room reads no further than the room
    EXPECT_EQ(vn::read_counted(buf, 5).size(), 5u);
}

TEST(LibString, LayoutIsCountLengthCharactersNul) {
    char* t = lib::make("abc");
    ASSERT_NE(t, nullptr);
    const auto* words = reinterpret_cast<const std::int32_t*>(t) - 2;
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 3);
    EXPECT_EQ(t[3], '\0');
    EXPECT_EQ(VeltranovaTextLength(t), 3);
    EXPECT_EQ(lib::make(""), nullptr);  // the empty text is the null pointer
    lib::release(t);
}

TEST(LibString, ReplacingAVariableReleasesOnlyOurTexts) {
    const std::size_t before = lib::live_count();
    char* var = nullptr;
    lib::assign(&var, "first");
    lib::assign(&var, "second");  // "first" is ours: released
    EXPECT_EQ(lib::read(var), "second");
    EXPECT_EQ(lib::live_count(), before + 1);

    // A constant of the caller's and a text the library never handed out
    // are left alone (freeing them would corrupt the caller's heap).
    VeltranovaConstTextBuf constant;
    char* foreign = VeltranovaConstText(&constant, "mine", 4);
    char* v2 = foreign;
    lib::assign(&v2, "new");
    EXPECT_EQ(constant.ref_count, -1);
    EXPECT_EQ(std::string(constant.chars), "mine");
    EXPECT_TRUE(lib::is_ours(v2));
    EXPECT_FALSE(lib::is_ours(foreign));

    lib::release(var);
    lib::release(v2);
    EXPECT_EQ(lib::live_count(), before);
}

TEST(LibString, ACallersTextWithReferenceCountOneIsNeverFreed) {
    // Laid out by the caller, on the stack, with a count that looks like
    // one of ours: releasing it would hand the stack to free() (the
    // sanitizers report that as a bad free).
    struct {
        std::int32_t ref_count = 1;
        std::int32_t length = 5;
        char chars[8] = "stack";
    } mine;
    char* var = mine.chars;
    lib::assign(&var, "ours");
    EXPECT_EQ(mine.ref_count, 1);
    EXPECT_STREQ(mine.chars, "stack");
    lib::release(mine.chars);
    EXPECT_EQ(mine.ref_count, 1);
    lib::release(var);
}

TEST(PublicHeader, ConstTextTakesANegativeLengthAsEmpty) {
    VeltranovaConstTextBuf b;
    std::memset(&b, 0xEE, sizeof b);
    const char text[] = "x";  // only two readable bytes
    EXPECT_EQ(VeltranovaConstText(&b, text, -1), nullptr);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.chars[0], 0);
    const std::string long_text(300, 'a');
    EXPECT_EQ(VeltranovaConstText(&b, long_text.data(), 300), b.chars);  // cut to the room
    EXPECT_EQ(b.length, 255);
}

TEST(LibString, ByValueReadUsesTheLengthFieldAndKeepsNuls) {
    VeltranovaConstTextBuf b;
    char* t = VeltranovaConstText(&b, "a\0b", 3);
    EXPECT_EQ(lib::read(t), std::string("a\0b", 3));
    EXPECT_EQ(lib::read(nullptr), "");
}

TEST(ReturnedText, EachThreadKeepsItsOwnText) {
    const char* mine = vn::return_text("main thread");
    std::string other_seen;
    std::thread([&] {
        const char* p = vn::return_text("other thread");
        other_seen = p;
    }).join();
    EXPECT_STREQ(mine, "main thread");
    EXPECT_EQ(other_seen, "other thread");
}

// A worker thread reads a text and ends, calling nothing after it: the text
// it handed on stays valid (the sanitizer would see a freed one) until the
// next call from any thread.
TEST(ReturnedText, AnEndedThreadsLastTextOutlivesItUntilTheNextCall) {
    for (const std::size_t size : {std::size_t{5}, std::size_t{64 * 1024}}) {
        const std::string sent(size, 'x');
        const char* handed = nullptr;
        std::thread([&] { handed = vn::return_text(sent); }).join();
        ASSERT_NE(handed, nullptr);
        EXPECT_EQ(std::string(handed), sent);
        const char* mine = vn::return_text("the next call");
        EXPECT_STREQ(mine, "the next call");
    }
}

TEST(NulEscape, DecodesAndEncodesTheThreeByteEscape) {
    EXPECT_EQ(vn::decode_nul_escapes("\x41\xAA\x55\xAA\x42"), std::string("\x41\0\x42", 3));
    EXPECT_EQ(vn::decode_nul_escapes("\xAA\x55\xAA\xAA\x55\xAA"), std::string(2, '\0'));
    EXPECT_EQ(vn::decode_nul_escapes("\xAA\x55"), "\xAA\x55");  // incomplete: kept
    EXPECT_EQ(vn::decode_nul_escapes(nullptr), "");

    char out[8];
    std::memset(out, 0x77, sizeof out);
    vn::encode_nul_escapes(out, std::string("\x41\0\x42", 3));
    EXPECT_EQ(std::memcmp(out, "\x41\xAA\x55\xAA\x42\0", 6), 0);
    EXPECT_EQ(out[6], 0x77);  // exactly text + terminator
    EXPECT_EQ(vn::decode_nul_escapes(out), std::string("\x41\0\x42", 3));
}

TEST(Conversions, DecimalCommaWhateverTheProcessLocale) {
    // A host application may switch the C locale; the library's texts must
    // not follow it.
    const std::string comma = vn_test::decimal_comma_locale();
    ASSERT_FALSE(comma.empty()) << vn_test::kNoDecimalCommaLocale;
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    for (const std::string& loc : {std::string("C"), comma}) {
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, loc.c_str())) << loc;
        EXPECT_EQ(vn::text::format_fixed(1234.5, 2), "1234,50") << loc;
        EXPECT_EQ(vn::text::format_fixed(-0.125, 3), "-0,125") << loc;
        EXPECT_EQ(vn::text::format_fixed(7, 0), "7") << loc;
        double v = 0;
        ASSERT_TRUE(vn::text::parse_decimal("3,75", &v)) << loc;
        EXPECT_DOUBLE_EQ(v, 3.75);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    double v = 0;
    EXPECT_FALSE(vn::text::parse_decimal("3.75", &v));
    EXPECT_FALSE(vn::text::parse_decimal(",", &v));
    EXPECT_FALSE(vn::text::parse_decimal("1,2,3", &v));
}

TEST(Conversions, IntegerTexts) {
    const struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {{"3", true, 3}, {" 259 ", true, 259}, {"-7", true, -7},         {"abc", false, 0},
                 {"", false, 0}, {"12a", false, 0},    {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}};
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(vn::text::parse_int(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
