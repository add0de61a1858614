#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace hr::platform {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and tells whether the close succeeded (a late write error
    // can surface here).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string join(std::string folder, std::string_view name) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
    const char* v = ::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool set_env(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0;
}

void unset_env(const char* name) { ::unsetenv(name); }

std::optional<std::string> roaming_folder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory
    // convention asks.
    if (auto xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return *xdg;
    if (auto home = get_env("HOME"); home && !home->empty()) return join(*home, ".config");
    return std::nullopt;
}

std::optional<std::string> read_file(const std::string& path) {
    // Non-blocking open so that a named pipe cannot hang the caller; only
    // regular files are read, so a device cannot feed us endless bytes.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool write_file(const std::string& path, std::string_view bytes) {
    if (path.empty()) return false;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // On the disk before anything is renamed over it: otherwise a power cut
    // soon after can leave the renamed file empty.
    if (::fsync(fd.get()) != 0) return false;
    return fd.close();
}

namespace {

// Flushes a folder's entries (a new name in it, a rename) to the disk.
bool flush_folder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void create_folders(const std::string& path) {
    // Walk down from the top, making each missing level; a level that exists
    // or cannot be made is passed over and the next mkdir reports the truth.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (path[i - 1] == '/') continue;
            std::string part = path.substr(0, i);
            // A new folder is a new name in its parent: flush that too, or a
            // power cut can take the folder, and the first save in it, away.
            if (::mkdir(part.c_str(), 0777) == 0) flush_folder(parent_of(part));
        }
    }
}

bool replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename lives in the folder; flush it too.
    return flush_folder(parent_of(to));
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

char path_separator() { return '/'; }

}  // namespace hr::platform
