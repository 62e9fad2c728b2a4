/*
 * Keeps one status line on standard error current while other code runs. show() stores a text and
 * draws it at once, a background thread redraws it about once a second so that the elapsed time
 * advances, and clear() or the destructor blanks it. The text, the drawn length and the stop flag
 * are shared with that thread and are touched only under the mutex.
 */
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "text.hpp"

namespace mvmix_fit {

namespace {

// The columns of the terminal on standard error, less one, so that the line never wraps (a
// wrapped line cannot be rewritten with a carriage return).
std::size_t line_room() {
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return static_cast<std::size_t>(w.ws_col) - 1;
    return 79;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled)
    : active_(enabled && isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {
    if (!active_) return;
    try {
        ticker_ = std::thread([this] { tick(); });
    } catch (const std::system_error&) {
        // No ticker: the line changes only when the run moves on.
    }
}

ProgressLine::~ProgressLine() {
    if (ticker_.joinable()) {
        {
            // Setting the flag under the mutex keeps the ticker from testing it and then missing
            // the wake-up. The lock ends before join(), since tick() needs the mutex to leave its
            // wait.
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        ticker_.join();
    }
    clear();
}

void ProgressLine::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (!stopping_ && !text_.empty()) draw();
    }
}

void ProgressLine::show(const std::string& text) {
    if (!active_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // A single space stands in for an empty text, which tick() takes as a blank line and does not
    // redraw.
    text_ = text.empty() ? std::string(" ") : text;
    draw();
}

void ProgressLine::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = printable("mvmix-fit: " + text_) + format(" (%.1f s)", seconds);
    const std::size_t room = line_room();
    if (line.size() > room) {
        std::size_t cut = room;  // not inside a UTF-8 sequence
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
        line.resize(cut);
    }
    std::string out(1, '\r');
    out += line;
    // Blanks cover a longer old line: 40 shown and 34 new need 6. Writing the line again leaves
    // the cursor right after the text.
    if (line.size() < shown_) {
        out.append(shown_ - line.size(), ' ');
        out += '\r';
        out += line;
    }
    shown_ = line.size();
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressLine::clear() {
    if (!active_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
    if (shown_ == 0) return;
    std::string out(1, '\r');
    out.append(shown_, ' ');
    out += '\r';
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    shown_ = 0;
}

}  // namespace mvmix_fit
