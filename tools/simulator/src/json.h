// A small JSON reader and the quoting of its writer, for station files.
// Strings are byte strings: "\u0000" .. "\u00FF" stand for one byte each,
// and bytes of the file that are not ASCII are taken as they are. Every
// value remembers where it starts, so that the reader of a station file
// can point at the line and column of a value it refuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vsim {

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };
    struct Member;

    Type type = Type::null;
    bool boolean = false;
    std::string text;              // a string's bytes, or a number as written
    std::vector<JsonValue> items;  // an array's values
    std::vector<Member> members;   // an object's members, in file order, keys unique
    int line = 1;                  // where the value starts, 1-based
    int column = 1;                // in bytes, 1-based

    // The member `key` of an object, or nullptr.
    const JsonValue* find(std::string_view key) const;
    // "a string", "an object" ...: for messages.
    const char* type_name() const;
};

struct JsonValue::Member {
    std::string key;
    int line = 1;  // where the key starts
    int column = 1;
    JsonValue value;
};

// A place in the text and what is wrong there.
struct JsonError {
    int line = 0;
    int column = 0;
    std::string what;
};

// Parses one JSON value (white space around it allowed, nothing else).
// Objects with a key twice are refused.
bool parse_json(std::string_view text, JsonValue& out, JsonError& err);

// `bytes` as a JSON string: quotes, "\\", "\"", and "\u00XX" for control
// characters and bytes above 0x7E, so that the file stays plain ASCII.
std::string json_quote(std::string_view bytes);

}  // namespace vsim
