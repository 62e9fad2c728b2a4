#include <algorithm>
#include <cstdio>

#include "workflow/workflow.hpp"

namespace mvmix {

void NoteBook::count(std::int32_t kind) noexcept {
    if (kind >= 1 && kind <= MVMIX_NOTE_KINDS) ++counts_[static_cast<std::size_t>(kind - 1)];
}

void NoteBook::keep(const char* text, std::size_t size, bool end_line) noexcept {
    if (cut_) return;
    std::size_t room = kNoteTextLimit - std::min(kNoteTextLimit, text_.size());
    if (frozen_) room = std::min(room, text_.capacity() - text_.size());
    const std::size_t whole = size + (end_line ? 1 : 0);
    try {
        if (whole <= room) {
            text_.append(text, size);
            if (end_line) text_.push_back('\n');
            return;
        }
        // What does not fit is cut after the last whole line that does, and nothing is kept after
        // it: the text is always the first lines of the notes, each ended.
        std::size_t keep = std::min(size, room);
        while (keep > 0 && text[keep - 1] != '\n') --keep;
        text_.append(text, keep);
    } catch (...) {
        // The text is lost; the counts stay.
    }
    cut_ = true;
}

void NoteBook::set_source(const char* source) noexcept { std::snprintf(source_, sizeof source_, "%s", source); }

void NoteBook::record(NoteKind kind, bool opens, const char* text, std::size_t size) noexcept {
    if (opens) count(static_cast<std::int32_t>(kind));
    // The M-step's notes, written for the listing of another program, in the workflow's words:
    // which fit, what the M-step met and what the EM did (the same count, a line of its own).
    if (kind == NoteKind::rank || kind == NoteKind::singular) {
        if (!opens) return;
        char line[256];
        const int size_line = std::snprintf(
            line, sizeof line,
            kind == NoteKind::rank
                ? "   %s: the M-step met a covariance matrix of deficient rank; the EM stopped with the "
                  "estimates of the last iteration (a covariance floor, MVMIX_ROPT_REG, avoids it)\n"
                : "   %s: the M-step could not invert a covariance matrix; the EM stopped with the new "
                  "means and the previous covariance matrices (a covariance floor, MVMIX_ROPT_REG, "
                  "avoids it)\n",
            source_);
        if (size_line > 0) keep(line, std::min(static_cast<std::size_t>(size_line), sizeof line - 1));
        return;
    }
    keep(text, size);
}

void NoteBook::add(FitNote kind, const std::string& line) noexcept {
    count(static_cast<std::int32_t>(kind));
    keep(line.data(), line.size(), true);
}

void NoteBook::heading(const std::string& line) noexcept { keep(line.data(), line.size(), true); }

void NoteBook::append(const NoteBook& other) noexcept {
    for (std::size_t k = 0; k < counts_.size(); ++k) counts_[k] += other.counts_[k];
    keep(other.text_.data(), other.text_.size());
}

std::int32_t NoteBook::total() const {
    std::int32_t t = 0;
    for (std::int32_t c : counts_) t += c;
    return t;
}

void NoteBook::freeze(std::size_t size) {
    text_.reserve(text_.size() + size);
    frozen_ = true;
}

void NoteBook::clear() noexcept {
    counts_.fill(0);
    text_.clear();
    frozen_ = false;
    cut_ = false;
}

NoteBook& last_notes() {
    static NoteBook book;
    return book;
}

}  // namespace mvmix
