// Small text helpers shared by the parts of mvmix-fit: printf-style formatting into a std::string,
// the program's error type, and cleaning of names before they reach a terminal or an XML file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mvmix_fit {

// Exit statuses of the program.
inline constexpr int kExitFitFailed = 3;  // no start succeeded, or the final fit failed
inline constexpr int kExitUsage = 2;      // the command line is wrong
inline constexpr int kExitBadInput = 1;   // the table cannot be read or does not suit the fit

// An error that ends the program with a message on standard error and the given exit status.
class Failure : public std::runtime_error {
public:
    Failure(int exit_status, const std::string& message)
        : std::runtime_error(message), exit_status_(exit_status) {}
    int exit_status() const { return exit_status_; }

private:
    int exit_status_;
};

[[noreturn]] inline void fail_usage(const std::string& message) { throw Failure(kExitUsage, message); }
[[noreturn]] inline void fail_input(const std::string& message) { throw Failure(kExitBadInput, message); }

// snprintf into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The text with control characters and invalid UTF-8 replaced by '?', for the terminal.
std::string printable(std::string_view text);

// The text escaped for XML character data and attribute values (printable() first, so the result is
// always well-formed XML 1.0).
std::string xml_escape(std::string_view text);

// Whether the text is well-formed UTF-8 (as printable() judges it; U+FFFE and U+FFFF are not).
bool valid_utf8(std::string_view text);

// The text as a JSON string: in double quotes, with '"', '\\' and control characters escaped, so a
// reader gets the same bytes back; a byte that is not part of well-formed UTF-8 becomes '?'.
std::string json_quoted(std::string_view text);

// The text in single quotes, made printable, for messages: 'Sepal.Width'.
std::string quoted(std::string_view text);

// The longest a field or a name is quoted in a message, in characters; a longer one is cut there
// and "..." follows the closing quote, so a message about a huge field stays one short line.
inline constexpr std::size_t kQuotedPrefix = 40;

// Like quoted(), but at most kQuotedPrefix characters (UTF-8 sequences or replaced bytes) of the
// text: 'xxxxxxxx'... for a longer one.
std::string quoted_prefix(std::string_view text);

}  // namespace mvmix_fit
