// A small strict JSON reader (RFC 8259) for the files mvmix-fit writes and reads back.
//
// Strict: one value, optionally surrounded by blanks (space, tab, LF, CR), and nothing else; no
// comments, no trailing commas, no single quotes, no NaN or Infinity, no leading zeros, no
// byte-order mark; strings are valid UTF-8 without raw control characters, and \u escapes pair
// their surrogates; an object may not name a member twice. Numbers keep their text and are
// converted with strtod, so a double written with "%.17g" reads back as the same double.
// Nesting is limited (kJsonMaxDepth), so no input can exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvmix_fit {

inline constexpr int kJsonMaxDepth = 64;

struct JsonValue {
    enum class Kind {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;           // Number: strtod of its text (finite: larger ones are refused)
    std::string text;              // String: the decoded UTF-8; Number: the text as written
    std::vector<JsonValue> items;  // Array
    std::vector<std::pair<std::string, JsonValue>> members;  // Object, in the order written
    std::size_t offset = 0;                                  // where the value starts in the text (0-based byte)

    // The member of an object with this name, or nullptr.
    const JsonValue* find(std::string_view name) const;
};

// Where a malformed text goes wrong, for messages: "line 3, column 7 (byte 41)".
struct JsonPosition {
    long line = 1;
    long column = 1;
    std::size_t offset = 0;
};
JsonPosition json_position(std::string_view text, std::size_t offset);

// Parses the whole text. A malformed one throws Failure (status kExitBadInput) whose message is
// "SOURCE, line L, column C (byte B): WHAT".
JsonValue parse_json(std::string_view text, const std::string& source);

}  // namespace mvmix_fit
