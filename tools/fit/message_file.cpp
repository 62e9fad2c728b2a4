#include "message_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text.hpp"

namespace mvmix_fit {

namespace {

std::string unit_file_name() { return format("fort.%d", kMessageUnit); }

// $TMPDIR when it is an absolute path, else /tmp.
std::string temporary_root() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') return tmp;
    return "/tmp";
}

}  // namespace

MessageFile::MessageFile(const std::string& destination) : out_(destination, "messages file") {
    std::string pattern = temporary_root() + "/mvmix-fit.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        fail_input(format("cannot create a temporary directory in %s: %s",
                          quoted(temporary_root()).c_str(), std::strerror(errno)));
    directory_ = buffer.data();
}

MessageFile::~MessageFile() {
    leave();
    remove_private_directory();
}

void MessageFile::enter() {
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_cwd_ < 0)
        fail_input(format("cannot open the working directory: %s", std::strerror(errno)));
    if (chdir(directory_.c_str()) != 0) {
        const int saved = errno;
        close(saved_cwd_);
        saved_cwd_ = -1;
        fail_input(format("cannot enter %s: %s", quoted(directory_).c_str(), std::strerror(saved)));
    }
    inside_ = true;
}

void MessageFile::leave() noexcept {
    if (!inside_) return;
    // A descriptor of a directory that we hold open stays a valid target for fchdir.
    (void)fchdir(saved_cwd_);
    inside_ = false;
    close(saved_cwd_);
    saved_cwd_ = -1;
}

void MessageFile::remove_private_directory() noexcept {
    if (directory_.empty()) return;
    unlink((directory_ + "/" + unit_file_name()).c_str());
    rmdir(directory_.c_str());
    directory_.clear();
}

void MessageFile::finish() {
    leave();
    // The library writes each record of a file unit as it ends; flushing every output stream first
    // puts on disk anything still held in a C stream all the same.
    std::fflush(nullptr);
    const std::string unit_path = directory_ + "/" + unit_file_name();
    if (std::FILE* in = std::fopen(unit_path.c_str(), "rb")) {  // none: nothing was reported
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            out_.write(std::string_view(buffer, got));
        std::fclose(in);
    }
    remove_private_directory();
    out_.commit();
}

}  // namespace mvmix_fit
