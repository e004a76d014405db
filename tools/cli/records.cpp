#include "records.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vn::cli {
namespace {

// A field's kind, array length and capacity from its declared type.
template <class T>
struct KindOf;
// Byte 0 holds the length, so the array is one text and its capacity is one less than its size:
// unsigned char[21] holds up to 20 characters.
template <std::size_t N>
struct KindOf<unsigned char[N]> {
    static constexpr FieldKind kind = FieldKind::counted;
    static constexpr std::size_t count = 1, stride = N, capacity = N - 1;
};
template <std::size_t N, std::size_t M>
struct KindOf<unsigned char[N][M]> {
    static constexpr FieldKind kind = FieldKind::counted;
    static constexpr std::size_t count = N, stride = M, capacity = M - 1;
};
template <class T, FieldKind K>
struct Scalar {
    static constexpr FieldKind kind = K;
    static constexpr std::size_t count = 1, stride = sizeof(T), capacity = 0;
};
template <>
struct KindOf<unsigned char> : Scalar<unsigned char, FieldKind::byte> {};
// char and unsigned char are different types to the compiler, which lets one be shown as a
// character and the other as a number.
template <>
struct KindOf<char> : Scalar<char, FieldKind::character> {};
template <>
struct KindOf<int> : Scalar<int, FieldKind::int32> {};
template <>
struct KindOf<long long> : Scalar<long long, FieldKind::fixed> {};
template <>
struct KindOf<double> : Scalar<double, FieldKind::real> {};
template <>
struct KindOf<LibString> : Scalar<LibString, FieldKind::text> {};
template <std::size_t N>
struct KindOf<double[N]> {
    static constexpr FieldKind kind = FieldKind::real;
    static constexpr std::size_t count = N, stride = sizeof(double), capacity = 0;
};
template <std::size_t N>
struct KindOf<LibString[N]> {
    static constexpr FieldKind kind = FieldKind::text;
    static constexpr std::size_t count = N, stride = sizeof(LibString), capacity = 0;
};

// KindOf has no general definition, so a field of a type not listed above stops the build instead
// of being shown wrongly.
template <class T>
FieldInfo field(const char* name, std::size_t offset) {
    return {name, offset, KindOf<T>::kind, KindOf<T>::count, KindOf<T>::stride, KindOf<T>::capacity};
}

// decltype keeps the array bounds that KindOf reads, and the stringised name is the one set_fields
// compares with.
#define VN_F(Rec, Field) field<decltype(Rec::Field)>(#Field, offsetof(Rec, Field))

// Copied rather than cast: the bytes need not be aligned for T, and reading them through a T
// pointer would break the aliasing rules.
template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string number_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// The sign is printed apart because -5 / 10000 is 0 and would lose it: -5 gives -0.0005 and 12345
// gives 1.2345. Negating as unsigned gives the right size even for the lowest long long, where a
// signed negation would overflow.
std::string fixed_value(long long x10000) {
    const bool negative = x10000 < 0;
    const unsigned long long a =
        negative ? 0ull - static_cast<unsigned long long>(x10000) : static_cast<unsigned long long>(x10000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "", a / 10000, a % 10000);
    return buf;
}

// One entry of a field: text and JSON.
void entry(const FieldInfo& f, const unsigned char* p, std::string& text, std::string& json) {
    switch (f.kind) {
    case FieldKind::counted: {
        // The length byte is held to the capacity, so the read stays inside the field. With
        // capacity 8 and a length byte of 200, 8 characters are shown; the text form adds a note,
        // the JSON does not.
        const std::size_t n = p[0] <= f.capacity ? p[0] : f.capacity;
        const std::string s(reinterpret_cast<const char*>(p + 1), n);
        text = quoted(s);
        if (p[0] > f.capacity) text += " (length byte " + std::to_string(p[0]) + " over the capacity)";
        json = json_quoted(s);
        return;
    }
    case FieldKind::byte:
        text = json = std::to_string(p[0]);
        return;
    case FieldKind::character: {
        const std::string s(1, static_cast<char>(p[0]));
        text = quoted(s);
        json = json_quoted(s);
        return;
    }
    case FieldKind::int32:
        text = json = std::to_string(load<std::int32_t>(p));
        return;
    case FieldKind::fixed:
        text = json = fixed_value(load<long long>(p));
        return;
    case FieldKind::real: {
        const double v = load<double>(p);
        text = number_text(v);
        json = std::isfinite(v) ? text : "null";
        return;
    }
    case FieldKind::text: {
        const char* s = load<const char*>(p);
        // A null pointer is kept apart from an empty text, which comes out as a pair of quotes in
        // both forms.
        if (!s) {
            text = "(empty)";
            json = "null";
        } else {
            text = quoted(s);
            json = json_quoted(s);
        }
        return;
    }
    }
}

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::vector<FieldValue> decode_record(const RecordInfo& info, const unsigned char* bytes) {
    std::vector<FieldValue> out;
    for (const FieldInfo& f : info.fields) {
        FieldValue v{f.name, "", ""};
        if (f.count == 1) {
            entry(f, bytes + f.offset, v.text, v.json);
        } else {
            v.json = "[";
            for (std::size_t i = 0; i < f.count; ++i) {
                std::string t, j;
                entry(f, bytes + f.offset + i * f.stride, t, j);
                v.text += (i ? " " : "") + t;
                v.json += (i ? "," : "") + j;
            }
            v.json += "]";
        }
        out.push_back(std::move(v));
    }
    return out;
}

bool set_fields(const RecordInfo& info, unsigned char* bytes, const std::string& assignments, std::string& error) {
    std::size_t pos = 0;
    while (pos < assignments.size()) {
        std::size_t end = assignments.find(',', pos);
        if (end == std::string::npos) end = assignments.size();
        const std::string item = assignments.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "'" + item + "' is not Field=value";
            return false;
        }
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const FieldInfo* f = nullptr;
        for (const FieldInfo& candidate : info.fields)
            if (name == candidate.name) f = &candidate;
        if (!f || f->count != 1) {
            error = std::string(info.name) + " has no field " + name + " that can be set";
            return false;
        }
        unsigned char* p = bytes + f->offset;
        char* stop = nullptr;
        switch (f->kind) {
        case FieldKind::counted:
            if (value.size() > f->capacity) {
                error = name + " holds at most " + std::to_string(f->capacity) + " characters";
                return false;
            }
            p[0] = static_cast<unsigned char>(value.size());
            std::memcpy(p + 1, value.data(), value.size());
            break;
        case FieldKind::byte:
        case FieldKind::character:
            p[0] = static_cast<unsigned char>(std::strtol(value.c_str(), &stop, 10));
            break;
        case FieldKind::int32: {
            const std::int32_t v = static_cast<std::int32_t>(std::strtol(value.c_str(), &stop, 10));
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case FieldKind::fixed: {
            const long long v = static_cast<long long>(std::strtod(value.c_str(), &stop) * 10000.0);
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case FieldKind::real: {
            const double v = std::strtod(value.c_str(), &stop);
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case FieldKind::text:
            error = name + " is a library text and cannot be set";
            return false;
        }
        if (stop && (*stop != '\0' || value.empty())) {
            error = name + ": '" + value + "' is not a number";
            return false;
        }
    }
    return true;
}

// ---- the records ----

#define VN_RECORD(Rec, ...)                                             \
    template <>                                                         \
    const RecordInfo* record_info<Rec>() {                              \
        static const RecordInfo info{#Rec, sizeof(Rec), {__VA_ARGS__}}; \
        return &info;                                                   \
    }

VN_RECORD(VersionRecord, VN_F(VersionRecord, Name), VN_F(VersionRecord, Version), VN_F(VersionRecord, Date),
          VN_F(VersionRecord, Author))

VN_RECORD(SaleRecord, VN_F(SaleRecord, Valid), VN_F(SaleRecord, Amount), VN_F(SaleRecord, Volume),
          VN_F(SaleRecord, Price), VN_F(SaleRecord, Duration), VN_F(SaleRecord, Nozzle), VN_F(SaleRecord, Date),
          VN_F(SaleRecord, Time), VN_F(SaleRecord, ReplyText), VN_F(SaleRecord, Number), VN_F(SaleRecord, Totalizer),
          VN_F(SaleRecord, StatusZero), VN_F(SaleRecord, ChecksumOk))

VN_RECORD(FidSaleRecord, VN_F(FidSaleRecord, Valid), VN_F(FidSaleRecord, Amount), VN_F(FidSaleRecord, Volume),
          VN_F(FidSaleRecord, Price), VN_F(FidSaleRecord, Duration), VN_F(FidSaleRecord, Nozzle),
          VN_F(FidSaleRecord, Date), VN_F(FidSaleRecord, Time), VN_F(FidSaleRecord, ReplyText),
          VN_F(FidSaleRecord, Number), VN_F(FidSaleRecord, Totalizer), VN_F(FidSaleRecord, StatusZero),
          VN_F(FidSaleRecord, ChecksumOk), VN_F(FidSaleRecord, Tag))

VN_RECORD(Fid2SaleRecord, VN_F(Fid2SaleRecord, Valid), VN_F(Fid2SaleRecord, Amount), VN_F(Fid2SaleRecord, Volume),
          VN_F(Fid2SaleRecord, Price), VN_F(Fid2SaleRecord, Duration), VN_F(Fid2SaleRecord, Nozzle),
          VN_F(Fid2SaleRecord, Date), VN_F(Fid2SaleRecord, Time), VN_F(Fid2SaleRecord, ReplyText),
          VN_F(Fid2SaleRecord, Number), VN_F(Fid2SaleRecord, Totalizer), VN_F(Fid2SaleRecord, StatusZero),
          VN_F(Fid2SaleRecord, ChecksumOk), VN_F(Fid2SaleRecord, Tag1), VN_F(Fid2SaleRecord, Tag2))

VN_RECORD(PafSaleRecord, VN_F(PafSaleRecord, Valid), VN_F(PafSaleRecord, Amount), VN_F(PafSaleRecord, Volume),
          VN_F(PafSaleRecord, Price), VN_F(PafSaleRecord, Duration), VN_F(PafSaleRecord, Nozzle),
          VN_F(PafSaleRecord, PafNumber2), VN_F(PafSaleRecord, PafNumber4), VN_F(PafSaleRecord, PafNumber5),
          VN_F(PafSaleRecord, PafNumber3), VN_F(PafSaleRecord, PafSpare), VN_F(PafSaleRecord, PafKind),
          VN_F(PafSaleRecord, Date), VN_F(PafSaleRecord, Time), VN_F(PafSaleRecord, ReplyText),
          VN_F(PafSaleRecord, PafNumber1), VN_F(PafSaleRecord, PafDecimal2), VN_F(PafSaleRecord, PafDecimal1),
          VN_F(PafSaleRecord, StatusZero), VN_F(PafSaleRecord, ChecksumOk), VN_F(PafSaleRecord, Tag1),
          VN_F(PafSaleRecord, Tag2))

VN_RECORD(AbastVB, VN_F(AbastVB, Number), VN_F(AbastVB, Valid), VN_F(AbastVB, StatusZero), VN_F(AbastVB, ChecksumOk),
          VN_F(AbastVB, Totalizer), VN_F(AbastVB, Amount), VN_F(AbastVB, Volume), VN_F(AbastVB, Price),
          VN_F(AbastVB, Duration), VN_F(AbastVB, Nozzle), VN_F(AbastVB, Date), VN_F(AbastVB, Time),
          VN_F(AbastVB, ReplyText))

VN_RECORD(StSaleRecord, VN_F(StSaleRecord, Valid), VN_F(StSaleRecord, Amount), VN_F(StSaleRecord, Volume),
          VN_F(StSaleRecord, Price), VN_F(StSaleRecord, Duration), VN_F(StSaleRecord, Nozzle), VN_F(StSaleRecord, Date),
          VN_F(StSaleRecord, Time), VN_F(StSaleRecord, ReplyText), VN_F(StSaleRecord, Number),
          VN_F(StSaleRecord, Totalizer), VN_F(StSaleRecord, Status), VN_F(StSaleRecord, ChecksumOk))

VN_RECORD(StFidSaleRecord, VN_F(StFidSaleRecord, Valid), VN_F(StFidSaleRecord, Amount), VN_F(StFidSaleRecord, Volume),
          VN_F(StFidSaleRecord, Price), VN_F(StFidSaleRecord, Duration), VN_F(StFidSaleRecord, Nozzle),
          VN_F(StFidSaleRecord, Date), VN_F(StFidSaleRecord, Time), VN_F(StFidSaleRecord, ReplyText),
          VN_F(StFidSaleRecord, Number), VN_F(StFidSaleRecord, Totalizer), VN_F(StFidSaleRecord, Tag),
          VN_F(StFidSaleRecord, Status), VN_F(StFidSaleRecord, ChecksumOk))

VN_RECORD(StPafSaleRecord, VN_F(StPafSaleRecord, Valid), VN_F(StPafSaleRecord, Amount), VN_F(StPafSaleRecord, Volume),
          VN_F(StPafSaleRecord, Price), VN_F(StPafSaleRecord, Duration), VN_F(StPafSaleRecord, Nozzle),
          VN_F(StPafSaleRecord, PafNumber2), VN_F(StPafSaleRecord, PafNumber4), VN_F(StPafSaleRecord, PafNumber5),
          VN_F(StPafSaleRecord, PafNumber3), VN_F(StPafSaleRecord, Date), VN_F(StPafSaleRecord, Time),
          VN_F(StPafSaleRecord, ReplyText), VN_F(StPafSaleRecord, PafNumber1), VN_F(StPafSaleRecord, PafDecimal2),
          VN_F(StPafSaleRecord, PafDecimal1), VN_F(StPafSaleRecord, Status), VN_F(StPafSaleRecord, ChecksumOk),
          VN_F(StPafSaleRecord, Tag1), VN_F(StPafSaleRecord, Tag2))

VN_RECORD(StatusNames, VN_F(StatusNames, Names))
VN_RECORD(DisplayRecord, VN_F(DisplayRecord, Values), VN_F(DisplayRecord, Codes))
VN_RECORD(VBOnLine, VN_F(VBOnLine, Codes), VN_F(VBOnLine, Values))
VN_RECORD(TotalizerRecord, VN_F(TotalizerRecord, Nozzle), VN_F(TotalizerRecord, Value))
VN_RECORD(TotalizerTextRecord, VN_F(TotalizerTextRecord, Nozzle), VN_F(TotalizerTextRecord, Digits))
VN_RECORD(TotalizerQueryRecord, VN_F(TotalizerQueryRecord, Nozzle), VN_F(TotalizerQueryRecord, Kind),
          VN_F(TotalizerQueryRecord, Digits))
VN_RECORD(PriceRecord, VN_F(PriceRecord, Nozzle), VN_F(PriceRecord, Price))
VN_RECORD(FidIdentRecord, VN_F(FidIdentRecord, Valid), VN_F(FidIdentRecord, Tag), VN_F(FidIdentRecord, Pair1),
          VN_F(FidIdentRecord, Pair2), VN_F(FidIdentRecord, Pair3), VN_F(FidIdentRecord, Pair4),
          VN_F(FidIdentRecord, Pair5), VN_F(FidIdentRecord, Number), VN_F(FidIdentRecord, LowDigitsZero),
          VN_F(FidIdentRecord, ReplyText))

}  // namespace vn::cli
