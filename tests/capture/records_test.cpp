// The record layouts `call` decodes and fills: every field at the header's
// offset, shown as text and JSON; fields set from "Name=value" text.
#include <gtest/gtest.h>

#include <cstring>

#include "records.h"

namespace {

using namespace vn::cli;

// Looks a decoded field up by name and gives its text or JSON form. A name that was not decoded
// gives a marker rather than an error, so the comparison at the call fails and prints it.
std::string field(const std::vector<FieldValue>& fields, const std::string& name, bool json = false) {
    for (const FieldValue& f : fields)
        if (f.name == name) return json ? f.json : f.text;
    return "<missing>";
}

TEST(Records, ASaleRecordDecodesFieldByField) {
    const RecordInfo& info = *record_info<SaleRecord>();
    EXPECT_STREQ(info.name, "SaleRecord");
    EXPECT_EQ(info.size, 144u);
    // Zeroed first, so a field not set below, such as StatusZero, must decode as 0.
    SaleRecord r{};
    r.Valid = 1;
    // Amounts and prices are integers in ten-thousandths: 1234500 shows as 123.4500, and 29990 as
    // 2.9990.
    r.Amount = 1234500;
    r.Volume = 12.34;
    r.Price = 29990;
    // Byte 0 holds the text's length and the characters follow from byte 1, so no terminator is
    // copied.
    r.Nozzle[0] = 2;
    std::memcpy(r.Nozzle + 1, "05", 2);
    r.ReplyText[0] = 3;
    std::memcpy(r.ReplyText + 1, "(\x01)", 3);
    r.Number = -7;
    r.Totalizer = 123456.78;
    r.ChecksumOk = 1;
    const std::vector<FieldValue> f = decode_record(info, reinterpret_cast<const unsigned char*>(&r));
    ASSERT_EQ(f.size(), 13u);  // the reserved gaps are not fields
    EXPECT_EQ(field(f, "Valid"), "1");
    EXPECT_EQ(field(f, "Amount"), "123.4500");
    EXPECT_EQ(field(f, "Volume"), "12.34");
    EXPECT_EQ(field(f, "Price"), "2.9990");
    EXPECT_EQ(field(f, "Nozzle"), "\"05\"");
    EXPECT_EQ(field(f, "ReplyText"), "\"(\\x01)\"");
    EXPECT_EQ(field(f, "ReplyText", true), "\"(\\u0001)\"");
    EXPECT_EQ(field(f, "Number"), "-7");
    EXPECT_EQ(field(f, "Totalizer"), "123456.78");
    EXPECT_EQ(field(f, "ChecksumOk"), "1");
    EXPECT_EQ(field(f, "StatusZero"), "0");
}

// Offsets come from the declarations: the fields of the records with
// arrays, characters and library texts land where the header puts them.
TEST(Records, ArraysCharactersAndTextsAtTheirOffsets) {
    for (const FieldInfo& fi : record_info<PafSaleRecord>()->fields) {
        if (std::string(fi.name) == "PafKind") {
            EXPECT_EQ(fi.offset, 64u);
            EXPECT_EQ(fi.kind, FieldKind::character);
        }
        if (std::string(fi.name) == "Tag2") {
            EXPECT_EQ(fi.offset, 211u);
            EXPECT_EQ(fi.capacity, 16u);
        }
    }
    StatusNames names{};
    // Only slot 47 is filled. The other slots keep length 0 and must still appear, as empty
    // strings, so that positions in the list hold.
    names.Names[47][0] = 5;
    std::memcpy(names.Names[47] + 1, "Livre", 5);
    const std::vector<FieldValue> f =
        decode_record(*record_info<StatusNames>(), reinterpret_cast<const unsigned char*>(&names));
    ASSERT_EQ(f.size(), 1u);
    const std::string tail = ",\"\",\"Livre\"]";  // ..., "", "Livre"]
    // Stops the test before the subtraction below, which would wrap around on a shorter string
    // because sizes are unsigned.
    ASSERT_GT(f[0].json.size(), tail.size());
    EXPECT_EQ(f[0].json.substr(f[0].json.size() - tail.size()), tail);
    EXPECT_EQ(f[0].text.substr(0, 6), "\"\" \"\" ");

    AbastVB vb{};
    char text[] = "01";
    // This record holds a pointer to the text, not the characters, so the array must outlive the
    // decode. Date stays null and shows as (empty), or null in JSON.
    vb.Nozzle = text;
    const std::vector<FieldValue> v =
        decode_record(*record_info<AbastVB>(), reinterpret_cast<const unsigned char*>(&vb));
    EXPECT_EQ(field(v, "Nozzle"), "\"01\"");
    EXPECT_EQ(field(v, "Date"), "(empty)");
    EXPECT_EQ(field(v, "Date", true), "null");
}

TEST(Records, FieldsAreSetFromText) {
    TotalizerQueryRecord q{};
    std::string error;
    ASSERT_TRUE(set_fields(*record_info<TotalizerQueryRecord>(), reinterpret_cast<unsigned char*>(&q),
                           "Nozzle=01,Kind=$", error))
        << error;
    // Setting a text also writes its length byte: "01" gives 2, then the two characters.
    EXPECT_EQ(q.Nozzle[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(q.Nozzle + 1), 2), "01");
    EXPECT_EQ(q.Kind[0], 1);
    EXPECT_EQ(q.Kind[1], '$');

    SaleRecord r{};
    EXPECT_TRUE(set_fields(*record_info<SaleRecord>(), reinterpret_cast<unsigned char*>(&r),
                           "Number=42,Volume=1.5,Amount=2.25", error))
        << error;
    EXPECT_EQ(r.Number, 42);
    EXPECT_EQ(r.Volume, 1.5);
    // The reverse of the decoding scale: 2.25 times 10000 is 22500.
    EXPECT_EQ(r.Amount, 22500);

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"Nozzle=012", "Nozzle holds at most 2 characters"},
        {"Bogus=1", "SaleRecord has no field Bogus"},
        {"Number=x", "Number: 'x' is not a number"},
        {"Number=99999999999", "Number: '99999999999' is not a number from -2147483648 to 2147483647"},
        {"Number=9999999999999999999999", "is not a number"},
        {"Number= 4", "is not a number"},
        {"Number", "'Number' is not Field=value"},
    };
    for (const auto& b : bad) {
        // Emptied so that a message left by the previous row cannot satisfy this one.
        error.clear();
        EXPECT_FALSE(set_fields(*record_info<SaleRecord>(), reinterpret_cast<unsigned char*>(&r), b.text, error))
            << b.text;
        EXPECT_NE(error.find(b.error), std::string::npos) << b.text << ": " << error;
    }
}

}  // namespace
