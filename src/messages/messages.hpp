// Diagnostic message records on the unit named by the control block. A record is assembled whole and
// handed to its stream with one line end; a destination that cannot be used drops the record, and
// a file write that fails or would block drops it too. No writer reports a status, none waits and
// none can disturb a fit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace mvmix {

// One item of a message line: text, a 32-bit integer or a real.
using MessageItem = std::variant<const char*, std::int32_t, double>;

// Appends an item to a line under the record rules (a text item on an empty line gets one blank
// first; integers and reals get one blank; reals also a sign position, "%.9G" and a full stop).
void append_item(std::string& line, const MessageItem& item);

// The lines of a grouping listing: two blanks and up to ten three-character fields per line.
std::string listing_lines(const std::int32_t* labels, std::int64_t n);

// Writers; each reads the unit from store2_(41) when it starts.
void write_message(std::initializer_list<MessageItem> items);
void write_listing(const std::int32_t* labels, std::int64_t n);
void write_rank_note();
void write_failure_note();

}  // namespace mvmix
