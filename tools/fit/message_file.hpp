// Capturing the library's diagnostic lines in a file of the user's choosing.
//
// The library writes a file unit to "fort.<unit>" in the current working directory. To keep the
// user's directory clean and to put the lines where the user asked, the calls run inside a private
// temporary directory; afterwards the lines are copied into the destination and the directory is
// removed. The destination is opened (and truncated) before the fit, so a path that cannot be
// written is reported before any work is done. When no line was written the file is left empty.
#pragma once

#include <string>

#include "output_file.hpp"

namespace mvmix_fit {

inline constexpr int kMessageUnit = 22;

class MessageFile {
public:
    // Opens the destination and creates the private directory; throws Failure on an error.
    explicit MessageFile(const std::string& destination);
    ~MessageFile();
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    // Makes the private directory the working directory until finish() or destruction.
    void enter();
    // Restores the working directory, copies the lines into the destination and removes the
    // private directory; throws Failure when the destination cannot be written.
    void finish();

private:
    void leave() noexcept;
    void remove_private_directory() noexcept;

    OutputFile out_;
    std::string directory_;   // the private directory, absolute
    int saved_cwd_ = -1;      // descriptor of the working directory before enter()
    bool inside_ = false;
};

}  // namespace mvmix_fit
