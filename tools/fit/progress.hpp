// The progress line: what the run is doing, on standard error when it is a terminal, as one line
// rewritten in place (a carriage return, the text, blanks over what is left of the previous one)
// and cleared at the end, so that neither the report nor a message ever follows it on its line.
// When standard error is not a terminal (a file, a pipe, a test) nothing at all is written.
#pragma once

#include <chrono>
#include <string>

namespace mvmix_fit {

class ProgressLine {
public:
    // Shown when enabled and standard error is a terminal.
    explicit ProgressLine(bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool active() const { return active_; }
    // Replaces the line with "mvmix-fit: TEXT (N.N s)", the time since the run started.
    void show(const std::string& text);
    // Blanks the line and returns the cursor to its start.
    void clear();

private:
    bool active_ = false;
    std::size_t shown_ = 0;   // characters on the line now
    std::chrono::steady_clock::time_point start_;
};

}  // namespace mvmix_fit
