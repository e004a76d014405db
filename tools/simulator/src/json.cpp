/*
 * Reads a JSON text into a tree of JsonValue by recursive descent, and writes byte strings as JSON
 * strings. parse_json runs a Parser over the text; value looks at the next character and hands
 * over to object, array, string or number, and the first two call value again for their contents.
 * All of them share one read position, which moves forward only through advance so that line and
 * column stay right. The first failure records its place and message and ends the whole parse, as
 * each caller returns false at once.
 */
#include "json.h"

#include <cstdio>

namespace vsim {

namespace {

// Arrays and objects nested deeper than this are refused (a station file
// needs four levels).
constexpr int kMaxDepth = 64;

class Parser {
public:
    Parser(std::string_view text, JsonError& err) : s_(text), err_(err) {}

    // Blanks are allowed around the single top-level value, but anything else after it is an
    // error, so "1 2" is refused.
    bool document(JsonValue& out) {
        blank();
        if (!value(out, 0)) return false;
        blank();
        if (at_ < s_.size()) return fail("text after the value");
        return true;
    }

private:
    // Reports the current position, so it must be called before moving past the offending
    // character. It returns false so that callers can fail in one statement.
    bool fail(const std::string& what) {
        err_.line = line_;
        err_.column = static_cast<int>(at_ - line_start_) + 1;
        err_.what = what;
        return false;
    }

    bool more() const { return at_ < s_.size(); }
    // Needs more() to be true; there is no bounds check here.
    char peek() const { return s_[at_]; }

    void advance() {
        if (s_[at_] == '\n') {
            ++line_;
            line_start_ = at_ + 1;
        }
        ++at_;
    }

    void blank() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) advance();
    }

    // Called before the value is consumed, so the stored position is that of its first character.
    void mark(JsonValue& v) const {
        v.line = line_;
        v.column = static_cast<int>(at_ - line_start_) + 1;
    }

    static std::string shown(char c) {
        // Without the unsigned step a byte above 7F could be negative and print as more than two
        // hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", u);
        return buf;
    }

    // Expects blanks to be skipped already and `v` to be fresh: the branch for false sets only the
    // type and leaves the flag at its initial value.
    bool value(JsonValue& v, int depth) {
        if (!more()) return fail("a value is missing (the text ends)");
        mark(v);
        const char c = peek();
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.type = JsonValue::Type::string;
            return string(v.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        if (word("true")) {
            v.type = JsonValue::Type::boolean;
            v.boolean = true;
            return true;
        }
        if (word("false")) {
            v.type = JsonValue::Type::boolean;
            return true;
        }
        if (word("null")) {
            v.type = JsonValue::Type::null;
            return true;
        }
        return fail("unexpected " + shown(c) + " where a value should be");
    }

    // A mismatch consumes nothing and records no error, so value can try the next word. What
    // follows the word is left to the caller: in "truex" the x is refused there.
    bool word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w) return false;
        for (std::size_t i = 0; i < w.size(); ++i) advance();
        return true;
    }

    bool digits() {
        if (!more() || peek() < '0' || peek() > '9') return fail("a digit is missing in the number");
        while (more() && peek() >= '0' && peek() <= '9') advance();
        return true;
    }

    // Checks the grammar only and keeps the number as written, so "1.50" stays "1.50" and no
    // precision or range is lost here.
    bool number(JsonValue& v) {
        v.type = JsonValue::Type::number;
        const std::size_t start = at_;
        if (peek() == '-') advance();
        if (more() && peek() == '0') {
            advance();
            // A leading zero must stand alone before the fraction or exponent: "0.5" and "-0"
            // pass, "01" does not.
            if (more() && peek() >= '0' && peek() <= '9') return fail("a number cannot start with 0");
        } else if (!digits()) {
            return false;
        }
        if (more() && peek() == '.') {
            advance();
            if (!digits()) return false;
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (more() && (peek() == '+' || peek() == '-')) advance();
            if (!digits()) return false;
        }
        v.text = std::string(s_.substr(start, at_ - start));
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Starts on the opening quote and ends just past the closing one. Bytes from 80 up are copied
    // unchanged, with no check of their encoding.
    bool string(std::string& out) {
        advance();  // the opening quote
        out.clear();
        for (;;) {
            if (!more()) return fail("the string is not closed");
            const char c = peek();
            if (c == '"') {
                advance();
                return true;
            }
            // Tested before advancing, so a missing quote is reported on the line where the string
            // began.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(c == '\n' ? "the string is not closed on its line"
                                      : "control character " + shown(c) + " in a string (write \\u00XX)");
            if (c != '\\') {
                out += c;
                advance();
                continue;
            }
            advance();
            if (!more()) return fail("the string is not closed");
            const char e = peek();
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                int code = 0;
                for (std::size_t i = 1; i <= 4; ++i) {
                    const int d = at_ + i < s_.size() ? hex(s_[at_ + i]) : -1;
                    if (d < 0) return fail("\\u takes four hexadecimal digits");
                    code = code * 16 + d;
                }
                if (code > 0xFF) return fail("\\u above 00FF: a station file's texts are bytes");
                out += static_cast<char>(code);
                // Stops on the last digit; the advance after the switch, shared by all escapes,
                // steps over it.
                for (int i = 0; i < 4; ++i) advance();
                break;
            }
            default:
                return fail("unknown escape \\" + std::string(1, e));
            }
            advance();
        }
    }

    bool array(JsonValue& v, int depth) {
        // The outermost value has depth 0, so 64 nested levels pass and the 65th is refused. This
        // bounds the recursion, and with it the call stack.
        if (depth >= kMaxDepth) return fail("nested too deeply");
        v.type = JsonValue::Type::array;
        advance();
        blank();
        if (more() && peek() == ']') {
            advance();
            return true;
        }
        for (;;) {
            blank();
            v.items.emplace_back();
            // The reference into items stays valid, because the nested call fills only the new
            // item. After a comma a value must follow, so "[1,]" fails here.
            if (!value(v.items.back(), depth + 1)) return false;
            blank();
            if (!more()) return fail("the array is not closed (']' is missing)");
            if (peek() == ']') {
                advance();
                return true;
            }
            if (peek() != ',') return fail("expected ',' or ']' after an array item, not " + shown(peek()));
            advance();
        }
    }

    bool object(JsonValue& v, int depth) {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        v.type = JsonValue::Type::object;
        advance();
        blank();
        if (more() && peek() == '}') {
            advance();
            return true;
        }
        for (;;) {
            blank();
            if (!more()) return fail("the object is not closed ('}' is missing)");
            if (peek() != '"') return fail("expected a key in double quotes, not " + shown(peek()));
            JsonValue::Member m;
            m.line = line_;
            m.column = static_cast<int>(at_ - line_start_) + 1;
            if (!string(m.key)) return false;
            // string has already moved past the key, so the error takes the position saved before
            // it. The search is linear over the members read so far.
            if (v.find(m.key)) {
                err_.line = m.line;
                err_.column = m.column;
                err_.what = "the key \"" + m.key + "\" is there twice";
                return false;
            }
            blank();
            if (!more() || peek() != ':') return fail("expected ':' after the key \"" + m.key + "\"");
            advance();
            blank();
            if (!value(m.value, depth + 1)) return false;
            // Added only once its value is complete; members keep the order of the text.
            v.members.push_back(std::move(m));
            blank();
            if (!more()) return fail("the object is not closed ('}' is missing)");
            if (peek() == '}') {
                advance();
                return true;
            }
            if (peek() != ',') return fail("expected ',' or '}' after a member, not " + shown(peek()));
            advance();
        }
    }

    std::string_view s_;
    JsonError& err_;
    std::size_t at_ = 0;
    std::size_t line_start_ = 0;
    int line_ = 1;
};

}  // namespace

// Null when the key is absent, and also for a value that is no object, as it has no members. The
// pointer leads into this value's own members, so it must not outlive them or be kept while they
// change.
const JsonValue* JsonValue::find(std::string_view key) const {
    for (const Member& m : members)
        if (m.key == key) return &m.value;
    return nullptr;
}

// The texts carry their article so that they fit into a message.
const char* JsonValue::type_name() const {
    switch (type) {
    case Type::null:
        return "null";
    case Type::boolean:
        return "true or false";
    case Type::number:
        return "a number";
    case Type::string:
        return "a string";
    case Type::array:
        return "an array";
    case Type::object:
        return "an object";
    }
    return "?";
}

// Resetting `out` gives the parser the fresh value it relies on. After a failure `out` may hold a
// partly built tree; after success `err` is left untouched.
bool parse_json(std::string_view text, JsonValue& out, JsonError& err) {
    out = JsonValue{};
    return Parser(text, err).document(out);
}

std::string json_quote(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", u);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace vsim
