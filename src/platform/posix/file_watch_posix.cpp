#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/file_watch.h"

namespace hr::platform {

namespace {

// Saves rename a finished file onto the name; an editor may also write it in
// place. A folder moved away no longer holds the path.
// Rights that change (a file made readable again) and a file deleted are news too.
constexpr std::uint32_t NEW_CONTENT = IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_ATTRIB | IN_DELETE;
constexpr std::uint32_t WATCHED = NEW_CONTENT | IN_MOVE_SELF | IN_ONLYDIR;
constexpr auto RETRY = std::chrono::seconds(1);

}  // namespace

struct FileWatch::State {
    std::string folder;
    std::string name;
    int fd = -1;
    int wd = -1;
    std::chrono::steady_clock::time_point next_try;

    ~State() {
        if (fd >= 0) ::close(fd);
    }
    bool start() {
        if (fd < 0) fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && !name.empty()) wd = ::inotify_add_watch(fd, folder.c_str(), WATCHED);
        if (wd < 0) next_try = std::chrono::steady_clock::now() + RETRY;
        return wd >= 0;
    }
    void lost() {
        wd = -1;
        next_try = std::chrono::steady_clock::now() + RETRY;
    }
};

FileWatch::FileWatch(const std::string& path) : state_(std::make_unique<State>()) {
    const std::size_t slash = path.rfind('/');
    state_->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    state_->name = slash == std::string::npos ? path : path.substr(slash + 1);
    state_->start();
}

FileWatch::~FileWatch() = default;

bool FileWatch::watching() const { return state_->wd >= 0; }

bool FileWatch::changed() {
    State& s = *state_;
    if (s.wd < 0) {
        if (std::chrono::steady_clock::now() < s.next_try) return false;
        return s.start();
    }
    bool seen = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // Events were dropped: any of them could have been the file's.
            if (e->mask & IN_Q_OVERFLOW) {
                seen = true;
            } else if (e->wd != s.wd) {
                continue;  // from a watch given up before
            } else if (e->mask & IN_MOVE_SELF) {
                ::inotify_rm_watch(s.fd, s.wd);
                s.lost();
            } else if (e->mask & IN_IGNORED) {
                s.lost();  // the folder was deleted
            } else if ((e->mask & NEW_CONTENT) && e->len > 0 && s.name == e->name) {
                seen = true;
            }
        }
        if (s.wd < 0) break;
    }
    return seen;
}

}  // namespace hr::platform
