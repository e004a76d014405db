// The boundary records of veltranova.h, field by field, for `call`: each
// field's name, offset and kind come from the record's own declaration,
// so a record is described by listing its field names once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json_text.h"
#include "veltranova.h"

namespace vn::cli {

enum class FieldKind {
    counted,    // unsigned char[N + 1]: a counted string of capacity N
    byte,       // unsigned char: a boolean or a small number
    character,  // char
    int32,      // int
    fixed,      // long long: the value times 10000
    real,       // double
    text,       // LibString: a library-managed text (NUL-terminated)
};

struct FieldInfo {
    const char* name;
    std::size_t offset;
    FieldKind kind;
    std::size_t count;     // entries of an array field, 1 otherwise
    std::size_t stride;    // bytes per entry
    std::size_t capacity;  // counted strings: characters after the length byte
};

struct RecordInfo {
    const char* name;
    std::size_t size;
    std::vector<FieldInfo> fields;
};

template <class Rec>
const RecordInfo* record_info() {
    return nullptr;  // not a boundary record
}

#define VN_CLI_RECORDS(X)   \
    X(VersionRecord)        \
    X(SaleRecord)           \
    X(FidSaleRecord)        \
    X(Fid2SaleRecord)       \
    X(PafSaleRecord)        \
    X(AbastVB)              \
    X(StSaleRecord)         \
    X(StFidSaleRecord)      \
    X(StPafSaleRecord)      \
    X(StatusNames)          \
    X(DisplayRecord)        \
    X(VBOnLine)             \
    X(TotalizerRecord)      \
    X(TotalizerTextRecord)  \
    X(TotalizerQueryRecord) \
    X(PriceRecord)          \
    X(FidIdentRecord)

#define VN_CLI_RECORD_INFO(Rec) \
    template <>                 \
    const RecordInfo* record_info<Rec>();
VN_CLI_RECORDS(VN_CLI_RECORD_INFO)
#undef VN_CLI_RECORD_INFO

// One field's value: as text for people, as JSON for machines.
struct FieldValue {
    std::string name;
    std::string text;
    std::string json;
};
std::vector<FieldValue> decode_record(const RecordInfo& info, const unsigned char* bytes);

// Sets fields from "Name=value,Name=value" before a call (records the
// library reads as well as writes). false with a reason.
bool set_fields(const RecordInfo& info, unsigned char* bytes, const std::string& assignments, std::string& error);

// A text shown to people: printable characters as they are, others as
// \xNN, in double quotes.
std::string quoted(const std::string& text);

}  // namespace vn::cli
