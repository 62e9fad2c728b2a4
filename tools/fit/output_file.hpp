// A file that the program writes at the end of a run but opens at the start, so that a path that
// cannot be written is reported before the fit. When the run fails before the file is complete,
// a file that the run created is removed again.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace mvmix_fit {

class OutputFile {
public:
    // Creates (or truncates) the file; throws Failure with status kExitBadInput when it cannot.
    OutputFile(const std::string& path, const char* what);
    ~OutputFile();  // removes a file created by this run unless commit() succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes; a failure is reported by commit().
    void write(std::string_view bytes);
    // Closes the file; throws Failure when a write or the close failed.
    void commit();

private:
    std::string path_;
    std::string what_;
    std::FILE* f_ = nullptr;
    bool ok_ = true;
    bool created_ = false;
    bool committed_ = false;
};

}  // namespace mvmix_fit
