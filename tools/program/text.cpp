/*
 * Builds formatted strings and makes arbitrary bytes fit for messages, JSON and XML. The cleaning
 * functions share one decoder that measures a UTF-8 sequence at a position; they step by its
 * length, or by one byte when it reports 0, so scanning always advances. XML escaping and quoting
 * build on the same replacement pass.
 */
#include "text.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace mvmix_fit {

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    // The first call writes nothing and just measures. It uses up args, so the second call needs
    // the copy taken beforehand. An empty result or a formatting error (negative length) yields an
    // empty string.
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string out;
    if (length > 0) {
        // One extra byte for the terminating null, which is left out of the returned string.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pattern, again);
        out.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF are rejected).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned int code = 0;
    if (lead < 0x80) return 1;
    // Starting at C2 excludes stray continuation bytes as well as C0 and C1, which could begin
    // nothing but overlong forms.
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
    // Must precede the loop, which would otherwise read past the end of a truncated sequence.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // U+FFFE and U+FFFF are not XML characters either.
    const bool non_character = code == 0xFFFE || code == 0xFFFF;
    if (overlong || surrogate || non_character || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0 || c < 0x20 || c == 0x7F) {
            out += '?';
            i += 1;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Control characters pass, unlike in printable(), and an empty text is valid.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += '?';
            i += 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += format("\\u%04x", c);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out + "\"";
}

std::string quoted_prefix(std::string_view text) {
    std::size_t end = 0;
    // Advancing by whole sequences keeps the cut from splitting a character. A text of exactly 40
    // characters ends with end == text.size() and gets no dots.
    for (std::size_t characters = 0; end < text.size() && characters < kQuotedPrefix; ++characters) {
        const std::size_t length = utf8_sequence_length(text, end);
        end += length == 0 ? 1 : length;
    }
    std::string out = quoted(text.substr(0, end));
    if (end < text.size()) out += "...";
    return out;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    // Going byte by byte is sound because the bytes of multi-byte UTF-8 sequences are all 0x80 or
    // above and cannot match these ASCII cases. Applying the function twice would escape the
    // ampersands it added.
    for (char c : printable(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out += printable(text);
    out += '\'';
    return out;
}

}  // namespace mvmix_fit
