#pragma once
// The one keeper of the settings file. Its rule: bytes that a person wrote are
// never replaced unless the keeper read and understood them, or kept them
// first. A file that cannot be read is not replaced; a rejected one is kept
// beside it; a file another copy saved is merged with this copy's changes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/settings.h"
#include "settings/settings_disk.h"

namespace hr {

// HALVORAN_RACK_CONFIG when set (even empty), else <roaming folder>/halvoran-rack/settings.json.
std::optional<std::string> settings_path();

// A save's temporary file beside `path`, named by its writer's process id and
// a unique number: "a/settings.json" -> "a/settings.<pid>-<hex>.tmp". Empty
// when the path names no file ("", "dir/", ".", "..").
std::string temporary_path(const std::string& path, std::uint64_t pid, std::uint64_t unique);

// Where the n-th kept copy of rejected bytes goes (n from 1 to REJECTED_KEPT):
// "<path>.rejected", then "<path>.rejected.2", ...
inline constexpr int REJECTED_KEPT = 5;
std::string rejected_path(const std::string& path, int n = 1);

// The settings text as a person may have saved it: UTF-8, or UTF-16 with its
// byte-order mark (Windows' Notepad "Unicode"), which is read as UTF-8.
std::optional<Settings> read_settings_file(std::string_view bytes, std::string& why);

// What the keeper knows of the file now.
struct FileStatus {
    enum class Kind {
        fine,        // read, or missing, or written
        unreadable,  // there, but it cannot be read: not replaced
        read_only,   // there, and may not be written: not replaced
        rejected,    // read, but its content cannot be used
    };
    Kind kind = Kind::fine;
    std::string path;     // the settings file, as named
    std::string reason;   // unreadable, read_only, rejected: why, in a few words
    std::string kept_as;  // rejected: where its bytes were kept, once they were
    std::string keep_as;  // rejected, not kept yet: where they will go
    bool at_start = false;  // found so at start, so the rack shows the defaults
    friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

struct SaveOutcome {
    std::optional<std::string> error;  // nothing when the file holds the save
    // Set when the file held another copy's changes: what was written, the
    // two merged, for the rack to show.
    std::optional<Settings> merged;
};

class SettingsKeeper {
public:
    using PathFn = std::function<std::optional<std::string>()>;
    explicit SettingsKeeper(SettingsDisk& disk, PathFn path = settings_path);

    // The settings to start with: the file's, repaired, or the defaults.
    Settings load();
    // The file may have changed. Tells what it holds now; with no unsaved
    // change of the rack's own, a good content other than the last one read or
    // written comes back for the rack to show.
    std::optional<Settings> look(bool unsaved);
    // Writes the rack's settings, merged onto the file's when another copy
    // saved since; keeps a rejected content first; refuses a file it cannot
    // read or may not write.
    SaveOutcome save(const Settings& live);

    const FileStatus& status() const { return status_; }

private:
    struct Current;
    Current read_current(const std::string& path);
    std::optional<std::string> keep_rejected(const std::string& target, const std::string& bytes, std::string& error);
    std::optional<std::string> write_temporary(const std::string& target, const std::string& bytes, std::string& error);
    std::optional<std::string> write_through_temporary(const std::string& target, const std::string& bytes);
    void remove_dead_temporaries(const std::string& target);
    // Where rejected bytes are kept already, or else where they would go.
    int oldest_kept(const std::string& target);
    void find_kept(const std::string& target, const std::string& bytes, FileStatus& status);

    SettingsDisk& disk_;
    PathFn path_;
    FileStatus status_;
    // The content last read or written, as bytes and as the rack took it: the
    // base of a merge. No bytes: none known (missing, or never read).
    std::optional<std::string> base_bytes_;
    Settings base_;
};

}  // namespace hr
