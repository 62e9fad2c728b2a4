#include "messages/messages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/control.hpp"

namespace mvmix {

namespace {

// Units 0..99. A file unit is connected on its first record and stays connected for the life of the
// process (the library never closes it). The table is static data of the library, so a reload of the
// library starts with an empty table.
struct UnitTable {
    std::array<std::FILE*, 100> stream{};
};
UnitTable& units() {
    static UnitTable table;
    return table;
}

// The stream of a unit, connecting a file unit on first use; nullptr when the unit cannot be used.
std::FILE* destination(std::int32_t unit) {
    if (unit < 0 || unit > 99 || unit == 5) return nullptr;
    if (unit == 0) return stderr;
    if (unit == 6) return stdout;
    std::FILE*& f = units().stream[static_cast<std::size_t>(unit)];
    if (f != nullptr) return f;
    char name[16];
    std::snprintf(name, sizeof name, "fort.%ld", static_cast<long>(unit));
    // For update at the first byte, without truncation; created empty when missing.
    const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    f = ::fdopen(fd, "r+");
    if (f == nullptr) ::close(fd);
    return f;
}

thread_local MessageCapture* t_capture = nullptr;

// Hands a whole record (lines already ended) to the thread's capture or to the unit's stream.
void emit(const char* text, std::size_t size, NoteKind kind, bool opens) noexcept {
    if (t_capture != nullptr) {
        t_capture->record(kind, opens, text, size);
        return;
    }
    std::FILE* f = destination(Control::message_unit());
    if (f == nullptr) return;
    std::fwrite(text, 1, size, f);
}

template <class F>
void write_record(NoteKind kind, bool opens, F&& build) noexcept {
    try {
        std::string text;
        build(text);
        emit(text.data(), text.size(), kind, opens);
    } catch (...) {
        // The record is lost; the fit goes on.
    }
}

constexpr char kRankNote[] =
    "\n"
    "  Note: Because of possible problems with SYMINV the program will stop \n"
    "        and print results from current cycle estimates.\n";
constexpr char kFailureNote[] =
    "\n"
    "  Note: Because of problems with SYMINV this program will \n"
    "        print results from current estimates.\n"
    "        New means but old covariance matrices are printed.\n";

// Every output stream of the process is flushed when the library is unloaded.
__attribute__((destructor)) void flush_on_unload() { std::fflush(nullptr); }

}  // namespace

void append_item(std::string& line, const MessageItem& item) {
    if (const char* const* text = std::get_if<const char*>(&item)) {
        if (line.empty()) line += ' ';
        line += *text;
    } else if (const std::int32_t* iv = std::get_if<std::int32_t>(&item)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %ld", static_cast<long>(*iv));
        line += buf;
    } else {
        const double v = std::get<double>(item);
        line += ' ';
        line += std::signbit(v) && v != 0.0 ? '-' : ' ';
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.9G", std::fabs(v));
        std::string digits = buf;
        if (digits.find('.') == std::string::npos) {
            const std::size_t e = digits.find('E');
            if (e == std::string::npos)
                digits += '.';
            else
                digits = digits.substr(0, e) + "." + digits.substr(e);
        }
        line += digits;
    }
}

std::string listing_lines(const std::int32_t* labels, std::int64_t n) {
    std::string out;
    if (n <= 0) return "\n";
    for (std::int64_t j = 0; j < n; ++j) {
        if (j % 10 == 0) out += "  ";
        const std::int32_t v = labels[j];
        char field[16];
        if (v > 999 || v < -99)
            std::memcpy(field, "***", 4);
        else
            std::snprintf(field, sizeof field, "%3d", static_cast<int>(v));
        out += field;
        if (j % 10 == 9 || j == n - 1) out += '\n';
    }
    return out;
}

MessageCapture* capture_messages(MessageCapture* capture) noexcept {
    MessageCapture* previous = t_capture;
    t_capture = capture;
    return previous;
}

void write_message(std::initializer_list<MessageItem> items, NoteKind kind, bool opens) {
    write_record(kind, opens, [&](std::string& text) {
        for (const MessageItem& item : items) append_item(text, item);
        text += '\n';
    });
}

void write_listing(const std::int32_t* labels, std::int64_t n, NoteKind kind) {
    write_record(kind, false, [&](std::string& text) { text = listing_lines(labels, n); });
}

// The notes are fixed texts, handed over as they are.
void write_rank_note() { emit(kRankNote, sizeof kRankNote - 1, NoteKind::rank, true); }

void write_failure_note() { emit(kFailureNote, sizeof kFailureNote - 1, NoteKind::singular, true); }

}  // namespace mvmix
