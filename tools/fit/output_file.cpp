/*
 * Opens an output early, remembers failed writes in ok_ instead of reporting them at once, and
 * lets commit() raise the error; unless that succeeds, the destructor removes a file that the run
 * created.
 */
#include "output_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "text.hpp"

namespace mvmix_fit {

OutputFile::OutputFile(const std::string& path, const char* what) : path_(path), what_(what) {
    // Only a file that this run creates is removed again (never a device or an existing file).
    struct stat before;
    // Must run before fopen, which would itself create the file. A stat error other than ENOENT
    // counts as an existing file.
    created_ = stat(path.c_str(), &before) != 0 && errno == ENOENT;
    f_ = std::fopen(path.c_str(), "wb");
    if (f_ == nullptr)
        fail_input(format("cannot write the %s %s: %s", what, quoted(path).c_str(),
                          std::strerror(errno)));
}

OutputFile::~OutputFile() {
    if (f_ != nullptr) std::fclose(f_);
    if (!committed_ && created_) std::remove(path_.c_str());
}

void OutputFile::write(std::string_view bytes) {
    if (f_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) ok_ = false;
}

void OutputFile::commit() {
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    if (!ok_ || !closed)
        fail_input(format("cannot write the %s %s", what_.c_str(), quoted(path_).c_str()));
    committed_ = true;
}

}  // namespace mvmix_fit
