#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

// The system's message for an error number, starting lower case as it
// follows a colon ("No such file or directory" -> "no such file or directory").
std::string reason_text(int code) {
    char buf[256] = {};
    // The GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* msg = strerror_r(code, buf, sizeof buf);
#else
    const char* msg = strerror_r(code, buf, sizeof buf) == 0 ? buf : nullptr;
#endif
    std::string text = msg && *msg ? msg : "error " + std::to_string(code);
    // Only a capital that starts a word: "I/O error" keeps its case.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// Records why a call failed and reports the failure.
bool fail(std::string* why, int code) {
    if (why) *why = reason_text(code);
    return false;
}

// Writes every byte, through interrupted and partial writes.
bool write_all(int fd, std::string_view bytes, std::string* why) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(why, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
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

FileRead read_file_status(const std::string& path) {
    FileRead out;
    if (path.empty()) return out;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // ENOTDIR: a file stands where a folder of the path should be, so
        // there is no settings file, only something else in the way.
        if (errno == ENOENT || errno == ENOTDIR) return out;
        out.status = FileRead::Status::unreadable;
        out.reason = reason_text(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.status = FileRead::Status::unreadable;
        out.reason = reason_text(errno);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.status = FileRead::Status::unreadable;
        out.reason = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
        return out;
    }
    if (st.st_size > 0) out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.status = FileRead::Status::unreadable;
            out.reason = reason_text(errno);
            out.bytes.clear();
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    out.status = FileRead::Status::ok;
    return out;
}

std::string resolve_links(const std::string& path) {
    std::string at = path;
    // A chain of links, each resolved against the folder it sits in; the
    // system's own limit on a chain stops a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return path;
        std::string target(buf, static_cast<std::size_t>(n));
        if (target.front() != '/') {
            const std::size_t slash = at.rfind('/');
            if (slash != std::string::npos) target = at.substr(0, slash + 1) + target;
        }
        at = std::move(target);
    }
    return path;
}

bool is_read_only(const std::string& path) {
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return false;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

std::vector<std::string> list_folder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::int64_t> modified_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_alive(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool write_new_file(const std::string& path, std::string_view bytes, const std::string& like, std::string* why) {
    if (path.empty()) return fail(why, ENOENT);
    struct stat st {};
    const bool after = !like.empty() && ::stat(like.c_str(), &st) == 0;
    // Owner-only until the bytes are in when it stands in for a file, whose
    // mode comes after: a private file is never readable by others on the way.
    // Else the usual mode of a new file.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, after ? 0600 : 0666));
    if (fd.get() < 0) return fail(why, errno);
    if (!write_all(fd.get(), bytes, why)) return false;
    if (after) {
        // The owner can be kept only by a process allowed to give it (root,
        // or a group the user is in); otherwise the file becomes the user's.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd.get(), st.st_uid, st.st_gid);
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(why, errno);
    }
    if (::fsync(fd.get()) != 0) return fail(why, errno);
    return fd.close() || fail(why, errno);
}

bool write_file(const std::string& path, std::string_view bytes, std::string* why) {
    if (path.empty()) return fail(why, ENOENT);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(why, errno);
    if (!write_all(fd.get(), bytes, why)) return false;
    // On the disk before anything is renamed over it: otherwise a power cut
    // soon after can leave the renamed file empty.
    if (::fsync(fd.get()) != 0) return fail(why, errno);
    return fd.close() || fail(why, errno);
}

namespace {

// Flushes a folder's entries (a new name in it, a rename) to the disk; on
// failure, errno tells why.
bool flush_folder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool create_folders(const std::string& path, std::string* why) {
    // Walk down from the top, making each missing level; a level that exists
    // or cannot be made is passed over and the next mkdir reports the truth.
    // The deepest refusal names the cause; "no such file" below it follows
    // from one above.
    int refused = 0;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (path[i - 1] == '/') continue;
            std::string part = path.substr(0, i);
            // A new folder is a new name in its parent: flush that too, or a
            // power cut can take the folder, and the first save in it, away.
            if (::mkdir(part.c_str(), 0777) == 0) {
                flush_folder(parent_of(part));
            } else if (errno != EEXIST && (errno != ENOENT || refused == 0)) {
                refused = errno;
            }
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        return fail(why, ENOTDIR);
    }
    return fail(why, refused != 0 ? refused : errno);
}

namespace {

// The rename lives in the folder; flush it too. Some network and FUSE file
// systems cannot flush a folder at all: the rename stands there as it is.
bool flush_move(const std::string& to, std::string* why) {
    if (flush_folder(parent_of(to))) return true;
    if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EBADF) return true;
    return fail(why, errno);
}

}  // namespace

bool replace_file(const std::string& from, const std::string& to, std::string* why) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(why, errno);
    return flush_move(to, why);
}

bool move_to_new(const std::string& from, const std::string& to, std::string* why, bool* exists) {
    if (exists) *exists = false;
    int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // No such rename here: a hard link fails just as well on a taken name.
        r = ::link(from.c_str(), to.c_str());
        if (r == 0) ::unlink(from.c_str());
    }
    if (r != 0) {
        if (errno == EEXIST && exists) *exists = true;
        return fail(why, errno);
    }
    return flush_move(to, why);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

char path_separator() { return '/'; }

}  // namespace hr::platform
