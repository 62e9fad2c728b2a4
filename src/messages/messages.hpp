// Diagnostic message records on the unit named by the control block. A record is assembled whole and
// handed to its stream with one line end; a destination that cannot be used drops the record, and
// a file write that fails or would block drops it too. No writer reports a status, none waits and
// none can disturb a fit.
#pragma once

#include <cstddef>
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

// What a record reports. The message unit does not see it; a capture (below) counts by it.
enum class NoteKind : std::int32_t {
    other = 0,
    repair = 1,        // a starting grouping had an undersized group (R1..R4 and the listing)
    failed_start = 2,  // S1..S3
    inversion = 3,     // P1..P3
    rank = 4,          // the M-step's rank note
    singular = 5       // the M-step's failure note
};

// A destination that takes, in place of the message unit, the records written on one thread:
// each record whole (its lines ended) with its kind; opens is true for the first record of a note
// (R1 of a repair, S1 of a failed start, ...), so that a capture can count notes. A capture must
// not throw; the notes of the M-step reach it without any allocation.
class MessageCapture {
public:
    virtual void record(NoteKind kind, bool opens, const char* text, std::size_t size) noexcept = 0;

protected:
    ~MessageCapture() = default;
};

// Installs capture for the records written on the calling thread (nullptr: the message unit
// again) and returns the one it replaces. While a capture is installed store2_(41) is not read.
MessageCapture* capture_messages(MessageCapture* capture) noexcept;

// Writers; each reads the unit from store2_(41) when it starts (unless the thread has a capture).
void write_message(std::initializer_list<MessageItem> items, NoteKind kind = NoteKind::other, bool opens = true);
void write_listing(const std::int32_t* labels, std::int64_t n, NoteKind kind = NoteKind::other);
void write_rank_note();
void write_failure_note();

}  // namespace mvmix
