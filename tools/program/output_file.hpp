// The files a run writes besides its report. Each is opened at the start, so that a path that
// cannot be written is reported before the fit, but as a temporary file in the same folder; only
// commit() renames it to its path, so a run that fails part way leaves every file it would have
// replaced byte for byte as it was, and no temporary file behind (the destructor, or a signal that
// ends the program, removes it).
//
// A path that names an existing file that is not a regular file (a terminal, /dev/null, a pipe) is
// written directly instead. A path that is a symbolic link to a regular file replaces the file the
// link points to and keeps the link.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvmix_fit {

class OutputFile {
public:
    // Creates the temporary file (or opens a device); throws Failure with status kExitBadInput when
    // it cannot.
    OutputFile(const std::string& path, const char* what);
    ~OutputFile();  // removes the temporary file unless commit() renamed it
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes; a failure is reported by close().
    void write(std::string_view bytes);
    // Writes the bytes out and closes the file; throws Failure when a write or the close failed.
    void close();
    // Renames the closed file to its path; throws Failure when that fails.
    void commit();

private:
    std::string path_;    // as given, for messages
    std::string target_;  // the file that commit() replaces
    std::string temp_;    // the temporary file, "" when writing directly
    std::string what_;
    std::FILE* f_ = nullptr;
    bool ok_ = true;
    int error_ = 0;      // errno of the first failed write
    bool done_ = false;  // renamed, or written directly and closed
    int slot_ = -1;      // in the list of temporary files a signal removes
};

// A file named on the command line: the input table ("-" for standard input) or an output.
struct NamedPath {
    std::string path;
    std::string role;  // for messages: "the input file", "--output", ...
    bool output;
};

// Refuses, with status kExitUsage, an output that names an input or another output: the same file
// (device and inode) when it exists, or the same path once made absolute, links of its existing
// folders resolved and "." and ".." removed.
void refuse_shared_paths(const std::vector<NamedPath>& paths);

}  // namespace mvmix_fit
