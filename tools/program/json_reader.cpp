/*
 * Reads one JSON text into a tree of JsonValue nodes by recursive descent. parse_json builds a
 * Parser, whose value method looks at one byte and hands over to the method for that kind; object
 * and array call value again for their contents. The methods share pos_: each starts on the first
 * byte of its construct and leaves pos_ just behind it, so what may follow is for the caller to
 * check. Errors go through fail or fail_at, which turn a byte offset into a line and column and do
 * not return.
 */
#include "json_reader.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "text.hpp"

namespace mvmix_fit {

// The pointer leads into members and holds until that list changes; null means there is no such
// member.
const JsonValue* JsonValue::find(std::string_view name) const {
    for (const auto& [key, value] : members)
        if (key == name) return &value;
    return nullptr;
}

// Counts from the start of the text on each call. On a line that reads é], the bracket is in
// column 2: the line feed before it sets 1, and the two bytes of é add one.
JsonPosition json_position(std::string_view text, std::size_t offset) {
    JsonPosition at;
    at.offset = offset;
    for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((static_cast<unsigned char>(text[k]) & 0xC0u) != 0x80u) {
            ++at.column;  // a column is a character: UTF-8 continuation bytes do not count
        }
    }
    return at;
}

namespace {

class Parser {
public:
    // The text and the source name must outlive the parser, which keeps only a view and a
    // reference.
    Parser(std::string_view text, const std::string& source) : s_(text), source_(source) {}

    JsonValue document() {
        skip_blanks();
        JsonValue v = value(0);
        skip_blanks();
        // Without this test "1 2" would be read as 1.
        if (pos_ < s_.size()) fail("text after the end of the JSON value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { fail_at(pos_, what); }
    [[noreturn]] void fail_at(std::size_t offset, const std::string& what) const {
        const JsonPosition at = json_position(s_, offset);
        fail_input(format("%s, line %ld, column %ld (byte %zu): %s", source_.c_str(), at.line, at.column,
                          at.offset, what.c_str()));
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // Callers check at_end first, since the view has no terminator to stop at.
    char peek() const { return s_[pos_]; }

    // What stands at the current position, for messages.
    std::string found() const {
        if (at_end()) return "the end of the text";
        const unsigned char c = static_cast<unsigned char>(peek());
        // Only printable ASCII is shown as itself; a byte from 0x80 up may be just part of a
        // character.
        if (c < 0x20 || c >= 0x7F) return format("byte 0x%02X", c);
        return format("'%c'", static_cast<char>(c));
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // Does not look past the word: in "truex" it takes true, and the caller then fails on the x.
    void expect_word(const char* word) {
        const std::size_t start = pos_;
        for (const char* w = word; *w != '\0'; ++w, ++pos_)
            if (at_end() || peek() != *w)
                fail_at(start, "not a JSON value (expected '" + std::string(word) + "')");
    }

    JsonValue value(int depth) {
        if (at_end()) fail("a value is missing (the text ends here)");
        JsonValue v;
        v.offset = pos_;
        switch (peek()) {
            // depth counts the containers around a value, so an outermost array is checked at
            // depth 1.
            case '{': object(v, depth + 1); break;
            case '[': array(v, depth + 1); break;
            case '"':
                v.kind = JsonValue::Kind::String;
                v.text = read_string();
                break;
            case 't':
                expect_word("true");
                v.kind = JsonValue::Kind::Bool;
                v.boolean = true;
                break;
            case 'f':
                expect_word("false");
                v.kind = JsonValue::Kind::Bool;
                break;
            case 'n': expect_word("null"); break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                    number(v);
                else
                    fail("expected a value, found " + found());
        }
        return v;
    }

    // Each level of nesting takes stack frames, so the limit bounds the recursion. A depth equal
    // to the limit passes, one more fails.
    void check_depth(int depth) const {
        if (depth > kJsonMaxDepth) fail(format("arrays and objects nested more than %d deep", kJsonMaxDepth));
    }

    void object(JsonValue& v, int depth) {
        check_depth(depth);
        v.kind = JsonValue::Kind::Object;
        ++pos_;
        skip_blanks();
        // The empty object is settled here, so that in the loop a name must follow each comma:
        // {"a":1,} is refused.
        if (!at_end() && peek() == '}') {
            ++pos_;
            return;
        }
        while (true) {
            skip_blanks();
            if (at_end() || peek() != '"') fail("expected a member name in double quotes, found " + found());
            const std::size_t name_at = pos_;
            std::string name = read_string();
            if (v.find(name) != nullptr) fail_at(name_at, "the object names member " + quoted(name) + " twice");
            skip_blanks();
            if (at_end() || peek() != ':') fail("expected ':' after the member name, found " + found());
            ++pos_;
            skip_blanks();
            JsonValue member = value(depth);
            v.members.emplace_back(std::move(name), std::move(member));
            skip_blanks();
            if (!at_end() && peek() == ',') {
                ++pos_;
                continue;
            }
            if (!at_end() && peek() == '}') {
                ++pos_;
                return;
            }
            fail("expected ',' or '}' after a member, found " + found());
        }
    }

    void array(JsonValue& v, int depth) {
        check_depth(depth);
        v.kind = JsonValue::Kind::Array;
        ++pos_;
        skip_blanks();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return;
        }
        while (true) {
            skip_blanks();
            v.items.push_back(value(depth));
            skip_blanks();
            if (!at_end() && peek() == ',') {
                ++pos_;
                continue;
            }
            if (!at_end() && peek() == ']') {
                ++pos_;
                return;
            }
            fail("expected ',' or ']' after an element, found " + found());
        }
    }

    bool digits() {
        const std::size_t start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    void number(JsonValue& v) {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("a number needs a digit after '-'");
        // A leading 0 must be the whole integer part: 0, -0 and 0.5 pass, 01 is refused.
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && peek() >= '0' && peek() <= '9') fail_at(start, "a number may not start with 0");
        } else {
            digits();
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (!digits()) fail("a number needs a digit after '.'");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digits()) fail("a number needs a digit in its exponent");
        }
        v.kind = JsonValue::Kind::Number;
        // strtod needs a terminated string, which a view into the text is not; the copy also keeps
        // the number as it was written.
        v.text.assign(s_.substr(start, pos_ - start));
        // The grammar above is a subset of what strtod reads in the "C" locale, which the program
        // never changes; strtod rounds correctly, so 17 significant digits give the double back.
        char* end = nullptr;
        v.number = std::strtod(v.text.c_str(), &end);
        if (end != v.text.c_str() + v.text.size()) fail_at(start, "a number that cannot be read");
        if (!std::isfinite(v.number)) fail_at(start, "the number " + quoted_prefix(v.text) + " is too large");
    }

    unsigned hex4() {
        unsigned code = 0;
        for (int k = 0; k < 4; ++k, ++pos_) {
            if (at_end()) fail("a \\u escape needs four hexadecimal digits");
            const char c = peek();
            unsigned d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                fail("a \\u escape needs four hexadecimal digits, found " + found());
            code = code * 16 + d;
        }
        return code;
    }

    // The lead byte's top bits tell the length, and each later byte carries six bits. 0xE9 gives
    // 0xC3 0xA9: 0xE9 >> 6 is 3, and its low six bits are 0x29. read_string passes no surrogate
    // and nothing above 0x10FFFF.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Length of the well-formed UTF-8 sequence at pos_ (1 for ASCII), or 0.
    std::size_t utf8_length() const {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s_[pos_ + k]); };
        const unsigned char lead = byte(0);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) return 1;
        // 0xC0 and 0xC1 are left out, since they could only start a two-byte form of an ASCII
        // character.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else
            return 0;
        // Must come before the loop, which would otherwise read past the end of the text on a
        // cut-off sequence.
        if (pos_ + length > s_.size()) return 0;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(k) & 0xC0u) != 0x80u) return 0;
            code = (code << 6) | (byte(k) & 0x3Fu);
        }
        // Refuses forms longer than needed, such as 0xE0 0x80 0x80 for 0. Two-byte ones are
        // already excluded by their lead byte.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
        // Surrogates are not characters, and lead 0xF4 can still reach too far: 0xF4 0x90 0x80
        // 0x80 gives 0x110000.
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
        return length;
    }

    std::string read_string() {
        const std::size_t start = pos_;
        ++pos_;  // the opening quote
        std::string out;
        while (true) {
            // Points at the opening quote, as the end of the text would not tell which string is
            // open.
            if (at_end()) fail_at(start, "a string is not closed");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail("a control character (" + found() + ") inside a string: write it as an escape");
            if (c != '\\') {
                const std::size_t length = utf8_length();
                if (length == 0) fail("a string holds " + found() + ", which is not valid UTF-8");
                out.append(s_.substr(pos_, length));
                pos_ += length;
                continue;
            }
            ++pos_;
            if (at_end()) fail_at(start, "a string is not closed");
            const char e = peek();
            ++pos_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const std::size_t escape_at = pos_ - 2;
                    unsigned code = hex4();
                    if (code >= 0xDC00 && code <= 0xDFFF)
                        fail_at(escape_at, "a \\u escape of a lone low surrogate");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        // Near the end of the text substr returns fewer than two characters, which
                        // simply do not match.
                        if (s_.substr(pos_, 2) != "\\u")
                            fail_at(escape_at, "a \\u escape of a high surrogate without its low one");
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (!(low >= 0xDC00 && low <= 0xDFFF))
                            fail_at(escape_at, "a \\u escape of a high surrogate without its low one");
                        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    // Steps back onto the character after the backslash, so that the reported
                    // position and found refer to it.
                    --pos_;
                    if (static_cast<unsigned char>(e) >= 0x20 && static_cast<unsigned char>(e) < 0x7F)
                        fail(format("an unknown escape \\%c", e));
                    fail("an unknown escape: a backslash before " + found());
            }
        }
    }

    std::string_view s_;
    const std::string& source_;
    std::size_t pos_ = 0;
};

}  // namespace

// The tree holds its own copies of names, strings and numbers, so the text may go once this
// returns.
JsonValue parse_json(std::string_view text, const std::string& source) {
    Parser parser(text, source);
    return parser.document();
}

}  // namespace mvmix_fit
