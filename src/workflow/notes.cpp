#include <algorithm>

#include "workflow/workflow.hpp"

namespace mvmix {

void NoteBook::count(std::int32_t kind) noexcept {
    if (kind >= 1 && kind <= MVMIX_NOTE_KINDS) ++counts_[static_cast<std::size_t>(kind - 1)];
}

void NoteBook::keep(const char* text, std::size_t size) noexcept {
    std::size_t room = kNoteTextLimit - std::min(kNoteTextLimit, text_.size());
    if (frozen_) room = std::min(room, text_.capacity() - text_.size());
    try {
        text_.append(text, std::min(size, room));
    } catch (...) {
        // The text is lost; the counts stay.
    }
}

void NoteBook::record(NoteKind kind, bool opens, const char* text, std::size_t size) noexcept {
    if (opens) count(static_cast<std::int32_t>(kind));
    keep(text, size);
}

void NoteBook::add(FitNote kind, const std::string& line) noexcept {
    count(static_cast<std::int32_t>(kind));
    keep(line.data(), line.size());
    keep("\n", 1);
}

void NoteBook::heading(const std::string& line) noexcept {
    keep(line.data(), line.size());
    keep("\n", 1);
}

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
}

NoteBook& last_notes() {
    static NoteBook book;
    return book;
}

}  // namespace mvmix
