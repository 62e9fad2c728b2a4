#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text.hpp"

namespace mvmix_fit {

namespace {

// The temporary files of the run, for a signal handler to remove before the program ends. A slot
// holds a heap copy of the name (or null); only the main thread changes the slots.
constexpr int kSlots = 16;
char* volatile g_temporaries[kSlots] = {};

extern "C" void remove_temporaries(int sig) {
    for (int k = 0; k < kSlots; ++k) {
        const char* name = g_temporaries[k];
        if (name != nullptr) unlink(name);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The signals that end the program by default, each caught unless it is ignored (nohup).
void catch_ending_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction now {};
        now.sa_handler = remove_temporaries;
        sigemptyset(&now.sa_mask);
        sigaction(sig, &now, nullptr);
    }
}

int register_temporary(const std::string& name) {
    catch_ending_signals();
    for (int k = 0; k < kSlots; ++k) {
        if (g_temporaries[k] != nullptr) continue;
        char* copy = static_cast<char*>(std::malloc(name.size() + 1));
        if (copy == nullptr) return -1;
        std::memcpy(copy, name.c_str(), name.size() + 1);
        g_temporaries[k] = copy;
        return k;
    }
    return -1;
}

void release_temporary(int slot) {
    if (slot < 0) return;
    char* name = g_temporaries[slot];
    g_temporaries[slot] = nullptr;
    std::free(name);
}

// The mode a new file gets from open(..., 0666): what the umask leaves of rw-rw-rw-.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const char* what) : path_(path), target_(path), what_(what) {
    const auto refuse = [&](int error) {
        fail_input(
            format("cannot write the %s %s: %s", what, mvmix_fit::quoted(path).c_str(), std::strerror(error)));
    };
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) refuse(errno);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device, a pipe or a directory: written in place (a directory is refused by fopen).
        f_ = std::fopen(path.c_str(), "wb");
        if (f_ == nullptr) refuse(errno);
        return;
    }
    if (exists) {
        // Through a link, the file it points to is replaced, and the link stays.
        char* real = realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            target_ = real;
            std::free(real);
        }
    }
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A short enough name for any file system: the file's name cut to 100 bytes.
    std::string name = folder + "." + base.substr(0, 100) + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) refuse(errno);
    temp_ = name;
    slot_ = register_temporary(temp_);
    if (exists) {
        fchmod(fd, existing.st_mode & 07777);
        struct stat made;
        if (fstat(fd, &made) == 0 && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid)) {
            // Keeps the owner where the process may (as root); otherwise the file becomes the caller's.
            if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {}
            fchmod(fd, existing.st_mode & 07777);
        }
    } else {
        fchmod(fd, new_file_mode());
    }
    f_ = fdopen(fd, "wb");
    if (f_ == nullptr) {
        const int error = errno;
        ::close(fd);
        refuse(error);
    }
}

OutputFile::~OutputFile() {
    if (f_ != nullptr) std::fclose(f_);
    if (!temp_.empty() && !done_) unlink(temp_.c_str());
    release_temporary(slot_);
}

void OutputFile::write(std::string_view bytes) {
    if (f_ != nullptr && ok_ && std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
        ok_ = false;
        error_ = errno;
    }
}

void OutputFile::close() {
    if (f_ == nullptr) return;
    bool ok = ok_ && std::fflush(f_) == 0;
    int error = ok_ ? errno : error_;
    // A renamed file is complete on the disk before it replaces the old one.
    if (ok && !temp_.empty() && fsync(fileno(f_)) != 0) {
        ok = false;
        error = errno;
    }
    const bool closed = std::fclose(f_) == 0;
    if (ok && !closed) error = errno;
    f_ = nullptr;
    if (!ok || !closed)
        fail_input(format("cannot write the %s %s: %s", what_.c_str(), mvmix_fit::quoted(path_).c_str(),
                          std::strerror(error)));
    if (temp_.empty()) done_ = true;
}

void OutputFile::commit() {
    close();
    if (done_) return;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        fail_input(format("cannot write the %s %s: %s", what_.c_str(), mvmix_fit::quoted(path_).c_str(),
                          std::strerror(errno)));
    done_ = true;
    release_temporary(slot_);
    slot_ = -1;
}

namespace {

struct Identity {
    bool exists = false;
    bool device = false;  // a character device (a terminal, /dev/null): may be shared by outputs
    dev_t dev = 0;
    ino_t ino = 0;
    std::string normal;  // "" for standard input
};

Identity identify(const std::string& path) {
    Identity id;
    struct stat st;
    if (path == "-") {
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            id.exists = true;
            id.dev = st.st_dev;
            id.ino = st.st_ino;
        }
        return id;
    }
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = S_ISCHR(st.st_mode);
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    fs::path normal = fs::weakly_canonical(absolute, error);
    if (error) normal = absolute;
    id.normal = normal.lexically_normal().string();
    return id;
}

bool same_file(const Identity& a, const Identity& b) {
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    return !a.normal.empty() && a.normal == b.normal;
}

std::string described(const NamedPath& p) {
    return p.path == "-" ? p.role + " (standard input)" : p.role + " " + mvmix_fit::quoted(p.path);
}

}  // namespace

void refuse_shared_paths(const std::vector<NamedPath>& paths) {
    std::vector<Identity> ids;
    for (const NamedPath& p : paths) ids.push_back(identify(p.path));
    for (std::size_t a = 0; a < paths.size(); ++a) {
        if (!paths[a].output) continue;
        for (std::size_t b = 0; b < paths.size(); ++b) {
            if (b == a || !same_file(ids[a], ids[b])) continue;
            if (!paths[b].output)
                fail_usage(format("%s is %s: an output may not replace an input (choose another file)",
                                  described(paths[a]).c_str(), described(paths[b]).c_str()));
            if (b < a && !(ids[a].device && ids[b].device))
                fail_usage(format("%s and %s name the same file: give each output its own",
                                  described(paths[b]).c_str(), described(paths[a]).c_str()));
        }
    }
}

}  // namespace mvmix_fit
