/*
 * Translates between the raw bytes of a library record and readable values, in both directions,
 * guided by a table of field descriptions. The table comes from the declared types: KindOf turns a
 * type into kind and sizes, field() adds name and offset, and the VN_RECORD specialisations keep
 * the result in a static RecordInfo. decode_record and set_fields walk that table and address the
 * buffer by offset alone, so the buffer must hold at least info.size bytes of the same record the
 * table describes.
 */
#include "records.h"

#include "numbers.h"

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
// N counts the length byte too, so the capacity is one less: unsigned char[21] holds up to 20
// characters.
template <std::size_t N>
struct KindOf<unsigned char[N]> {
    static constexpr FieldKind kind = FieldKind::counted;
    static constexpr std::size_t count = 1, stride = N, capacity = N - 1;
};
// An array of counted strings, where N is the number of strings and M the size of one: unsigned
// char[4][9] gives count 4, stride 9 and capacity 8.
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

// T is the field's declared type. The primary KindOf is declared but not defined, so a field of a
// type without a specialisation stops the build instead of being shown wrongly.
template <class T>
FieldInfo field(const char* name, std::size_t offset) {
    return {name, offset, KindOf<T>::kind, KindOf<T>::count, KindOf<T>::stride, KindOf<T>::capacity};
}

#define VN_F(Rec, Field) field<decltype(Rec::Field)>(#Field, offsetof(Rec, Field))

template <class T>
T load(const unsigned char* p) {
    // Copied rather than read through a cast pointer, because p need not be aligned for T.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string number_text(double v) {
    char buf[64];
    // Ten significant digits without trailing zeros, so 5.790 becomes "5.79". A NaN or an infinity
    // comes out as a word, which entry() must keep out of the JSON.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string fixed_value(long long x10000) {
    // The sign is printed apart from the digits because the quotient alone would lose it: -500
    // gives 0 and 0500, hence "-0.0500". Negating in unsigned arithmetic keeps the smallest long
    // long defined.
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
        // A length byte above the capacity is cut to the capacity, so the read stays inside the
        // field. The text then mentions the odd length; the JSON holds just the characters.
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
        // JSON has no notation for NaN or infinity, so these become null.
        json = std::isfinite(v) ? text : "null";
        return;
    }
    case FieldKind::text: {
        // The record holds a pointer, not the characters, so the text it points to must still
        // exist while the record is decoded.
        const char* s = load<const char*>(p);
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
        // Quote and backslash are escaped like unprintable bytes, so a quote inside the text
        // cannot be taken for the closing one: a"b gives "a\x22b".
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

std::vector<FieldValue> decode_record(const RecordInfo& info, const unsigned char* bytes) {
    std::vector<FieldValue> out;
    for (const FieldInfo& f : info.fields) {
        FieldValue v{f.name, "", ""};
        // A field of one entry is shown as a plain value. An array joins its entries with spaces
        // in the text and becomes a JSON array.
        if (f.count == 1) {
            entry(f, bytes + f.offset, v.text, v.json);
        } else {
            v.json = "[";
            for (std::size_t i = 0; i < f.count; ++i) {
                std::string t, j;
                // The third double of an array at offset 16 is read at 16 + 2 * 8 = 32.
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
    // Assignments are written from left to right as they are parsed, so after false the earlier
    // ones are already in bytes. An empty text changes nothing and returns true.
    std::size_t pos = 0;
    while (pos < assignments.size()) {
        std::size_t end = assignments.find(',', pos);
        if (end == std::string::npos) end = assignments.size();
        const std::string item = assignments.substr(pos, end - pos);
        // Steps over the comma, so one trailing comma ends the loop, while two commas in a row
        // give an empty item, refused for its missing "=".
        pos = end + 1;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "'" + item + "' is not Field=value";
            return false;
        }
        // The first "=" splits the item, so a value may contain further ones but no comma. Blanks
        // are not trimmed.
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
        case FieldKind::int32: {
            // Whole numbers through the one checked parser: a value the
            // field cannot hold is refused, not cut.
            const bool one_byte = f->kind != FieldKind::int32;
            // A character field takes its code, 65 for 'A'; 256 is refused for a one-byte field.
            const std::int64_t low = one_byte ? 0 : INT32_MIN, high = one_byte ? 255 : INT32_MAX;
            std::int64_t v = 0;
            if (!parse_integer(value, low, high, v)) {
                error = name + ": '" + value + "' is not a number from " + std::to_string(low) + " to " +
                        std::to_string(high);
                return false;
            }
            if (one_byte) {
                p[0] = static_cast<unsigned char>(v);
            } else {
                const std::int32_t v32 = static_cast<std::int32_t>(v);
                std::memcpy(p, &v32, sizeof v32);
            }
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
        // stop is still null for the kinds that do not use strtod. For the others it must have
        // reached the end of the text; an empty value needs its own test because strtod stops at
        // its end as well.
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

// Every field of every record of VN_CLI_RECORDS, in the header's order and
// without its meaningless gaps (Reserved..., Filler, Unused): generated
// from veltranova.h at build time (gen_records.cmake), so a field the header
// gains is shown without an edit here.
#include "records_fields.inc"

}  // namespace vn::cli
