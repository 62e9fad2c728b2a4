// A fresh working directory for the life of the object, so that message files (fort.NN) land there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace mvmix_test {

// Made under the system temporary directory and entered on construction; on destruction the output
// streams are flushed, the previous working directory restored and the directory removed.
class ScopedWorkDir {
public:
    ScopedWorkDir() {
        previous_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "mvmix-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = buf.data();
        std::filesystem::current_path(path_);
    }
    ~ScopedWorkDir() {
        std::fflush(nullptr);
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Names of the entries of the directory, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Content of a file of the directory ("" when it does not exist). Streams are flushed first,
    // since the library keeps its message files open and buffered.
    std::string Read(const std::string& name) const {
        std::fflush(nullptr);
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path previous_, path_;
};

}  // namespace mvmix_test
