#pragma once
// Tells when a file got new content from anyone, this process included: its
// folder is watched for the file's name being created, renamed onto, written
// and closed, deleted, or given other rights or attributes. Polled, never
// blocking. A folder that is missing (or goes away) gives no news and no
// error; it is looked for again every second or so.
#include <memory>
#include <string>

namespace hr::platform {

class FileWatch {
public:
    explicit FileWatch(const std::string& path);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // True when the file may have new content since the last call; the first
    // call after a late start of the watch says so too, as the file may have
    // come before it.
    bool changed();
    // Whether the folder is being watched now.
    bool watching() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace hr::platform
