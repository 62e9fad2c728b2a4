// The progress line: what the run is doing, on standard error when it is a terminal, as one line
// rewritten in place (a carriage return, the text, blanks over what is left of the previous one)
// and cleared at the end, so that neither the report nor a message ever follows it on its line.
// When standard error is not a terminal (a file, a pipe, a test) nothing at all is written.
//
// The library reports nothing while it fits one model, so a ticker thread rewrites the line once a
// second with the time elapsed: a long fit still shows that it is running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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
    // Blanks the line and returns the cursor to its start; the ticker leaves it blank.
    void clear();

private:
    void draw();  // with mutex_ held
    void tick();

    const bool active_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string text_;       // the text shown, "" while the line is blank
    std::size_t shown_ = 0;  // characters on the line now
    bool stopping_ = false;
    std::thread ticker_;
};

}  // namespace mvmix_fit
