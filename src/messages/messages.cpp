#include "messages/messages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/control.hpp"

namespace mvmix {

namespace {

// A connected file unit: its descriptor, whether it is a regular file, and for a regular file the
// position at which the next record starts.
struct FileUnit {
    int fd = -1;
    bool regular = false;
    off_t next = 0;
};

// Units 0..99. A file unit is connected on its first record and stays connected for the life of the
// process (the library never closes it). The table is static data of the library, so a reload of the
// library starts with an empty table.
struct UnitTable {
    std::array<FileUnit, 100> file{};
};
UnitTable& units() {
    static UnitTable table;
    return table;
}

// Whether an open character device is the null device (the device /dev/null names).
bool null_device(const struct stat& st) {
    struct stat nd {};
    return ::stat("/dev/null", &nd) == 0 && S_ISCHR(nd.st_mode) && nd.st_rdev == st.st_rdev;
}

// Whether a file just opened may be written: a regular file that this call created, or one of the
// process's own user with no other name (a hard link planted by another user to a file of ours
// would have a second one); a terminal; the null device. Anything else in the file's place (a file
// of another user, a FIFO, a socket, any other device) would let whoever put it there decide where
// the records go or stall the writes.
bool usable(int fd, bool created, bool& regular) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    regular = S_ISREG(st.st_mode);
    if (regular) return created || (st.st_uid == ::geteuid() && st.st_nlink == 1);
    if (S_ISCHR(st.st_mode)) return ::isatty(fd) == 1 || null_device(st);
    return false;
}

// The file unit, connecting it on first use; nullptr when it cannot be used. An existing file is
// opened for update at its first byte, without truncation; a missing one is created empty, and only
// by this open (O_EXCL: never through a name that appeared meanwhile). No open follows a symbolic
// link (a link in the file's place, dangling or not, makes the destination unusable), none waits
// (O_NONBLOCK), and a name that is neither a regular file nor a character device is not opened at
// all. A destination that is not usable leaves the unit unconnected, so a later record tries again.
FileUnit* connect(std::int32_t unit) {
    FileUnit& f = units().file[static_cast<std::size_t>(unit)];
    if (f.fd >= 0) return &f;
    char name[32];
    std::snprintf(name, sizeof name, "fort.%ld", static_cast<long>(unit));
    struct stat st {};
    if (::lstat(name, &st) == 0 && !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) return nullptr;
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = ::open(name, flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name, flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0) return nullptr;
    bool regular = false;
    if (!usable(fd, created, regular)) {
        ::close(fd);
        return nullptr;
    }
    f.fd = fd;
    f.regular = regular;
    f.next = 0;
    return &f;
}

// Writes a whole record in one go, retrying only when a signal interrupted the write. A write that
// fails or would block (a full disk, a terminal that does not drain) drops the rest of the record.
// On a regular file the record is placed at its own position, which moves on only when all of it
// is written: the next record starts where a dropped one began and covers whatever part of it
// reached the file.
void write_file_record(FileUnit& f, const char* p, std::size_t size) {
    std::size_t done = 0;
    int interrupted = 0;
    while (done < size) {
        const ssize_t w = f.regular ? ::pwrite(f.fd, p + done, size - done, f.next + static_cast<off_t>(done))
                                    : ::write(f.fd, p + done, size - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR && ++interrupted <= 16) {
            continue;
        } else {
            return;
        }
    }
    if (f.regular) f.next += static_cast<off_t>(size);
}

thread_local MessageCapture* t_capture = nullptr;

// Hands a whole record (lines already ended) to the thread's capture, or else to the destination of
// the current unit: the standard streams for units 0 and 6, a file unit for 1..4 and 7..99,
// nothing otherwise. The host's errno is kept.
void emit(const char* text, std::size_t size, NoteKind kind, bool opens) noexcept {
    if (t_capture != nullptr) {
        t_capture->record(kind, opens, text, size);
        return;
    }
    const std::int32_t unit = Control::message_unit();
    if (unit < 0 || unit > 99 || unit == 5) return;
    const int saved_errno = errno;
    if (unit == 0 || unit == 6) {
        std::fwrite(text, 1, size, unit == 0 ? stderr : stdout);
    } else if (FileUnit* f = connect(unit)) {
        write_file_record(*f, text, size);
    }
    errno = saved_errno;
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

// Every output stream of the process is flushed when the library is unloaded. The file units hold
// no buffered bytes (each record is written when it ends), so nothing of theirs is left to write.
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
