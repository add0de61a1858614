#include "settings/settings_keeper.h"

#include <algorithm>
#include <cstdio>

#include "settings/settings_json.h"
#include "settings/settings_merge.h"
#include "text/utf16.h"

namespace hr {

namespace {

constexpr const char* CONFIG_VARIABLE = "HALVORAN_RACK_CONFIG";
constexpr std::string_view FOLDER_NAME = "halvoran-rack";
constexpr std::string_view FILE_NAME = "settings.json";
// A temporary file of a save is gone within a second of its making; one this
// old whose writer no longer runs was left by a crash. One a day old is left
// whatever its writer's id now names.
constexpr std::int64_t DEAD_AFTER_NS = 60'000'000'000;
constexpr std::int64_t STALE_AFTER_NS = 86'400'000'000'000;

bool is_separator(char c) {
    char native = platform::path_separator();
    // Windows takes both slashes, and a drive colon ends the folder part too.
    return c == '/' || c == native || (native == '\\' && c == ':');
}

// Index where the file name starts (after the last separator).
std::size_t name_start(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return i;
    return 0;
}

std::string join(std::string folder, std::string_view name) {
    if (!folder.empty() && !is_separator(folder.back())) folder += platform::path_separator();
    folder += name;
    return folder;
}

// The folder part of a path, without its trailing separator unless it is a
// root ("/"); empty when the path has none.
std::string parent_of(const std::string& path) {
    const std::size_t start = name_start(path);
    if (start == 0) return {};
    std::string parent = path.substr(0, start);
    while (parent.size() > 1 && (parent.back() == '/' || parent.back() == platform::path_separator()))
        parent.pop_back();
    return parent;
}

// The name's stem for temporary files: the name without its extension (a
// leading dot starts no extension).
std::string_view stem_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The writer's process id in a temporary file's name made for `stem`, or
// nothing when the name is not one.
std::optional<std::uint64_t> temporary_writer(std::string_view name, std::string_view stem) {
    constexpr std::string_view TAIL = ".tmp";
    if (name.size() < stem.size() + 1 + 1 + 1 + 16 + TAIL.size()) return std::nullopt;
    if (name.substr(0, stem.size()) != stem || name[stem.size()] != '.' || !name.ends_with(TAIL)) return std::nullopt;
    std::string_view token = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - TAIL.size());
    const std::size_t dash = token.find('-');
    if (dash == 0 || dash == std::string_view::npos || token.size() - dash - 1 != 16) return std::nullopt;
    std::uint64_t pid = 0;
    for (char c : token.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > UINT64_MAX / 10) return std::nullopt;
        pid = pid * 10 + std::uint64_t(c - '0');
    }
    for (char c : token.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return pid;
}

// Whether the path ends in a file's name ("", "dir/", "." and ".." do not).
bool names_a_file(const std::string& path) {
    const std::string_view name = std::string_view(path).substr(name_start(path));
    return !name.empty() && name != "." && name != "..";
}

FileStatus told(FileStatus::Kind kind, const std::string& path, std::string reason = {}, bool at_start = false) {
    FileStatus s;
    s.kind = kind;
    s.path = path;
    s.reason = std::move(reason);
    s.at_start = at_start;
    return s;
}

}  // namespace

std::optional<std::string> settings_path() {
    if (auto v = platform::get_env(CONFIG_VARIABLE)) return v;
    auto roaming = platform::roaming_folder();
    if (!roaming) return std::nullopt;
    return join(join(*roaming, FOLDER_NAME), FILE_NAME);
}

std::string temporary_path(const std::string& path, std::uint64_t pid, std::uint64_t unique) {
    // Without a file name there is nothing to rename beside; an empty answer
    // keeps the caller from writing anywhere.
    if (!names_a_file(path)) return {};
    const std::size_t start = name_start(path);
    const std::string_view name = std::string_view(path).substr(start);
    return path.substr(0, start) + std::string(stem_of(name)) + "." + std::to_string(pid) + "-" + hex(unique) +
           ".tmp";
}

std::string rejected_path(const std::string& path, int n) {
    return n <= 1 ? path + ".rejected" : path + ".rejected." + std::to_string(n);
}

std::optional<Settings> read_settings_file(std::string_view bytes, std::string& why) {
    const bool le = bytes.starts_with("\xFF\xFE");
    const bool be = bytes.starts_with("\xFE\xFF");
    std::optional<Settings> parsed;
    if (le || be) {
        const std::optional<std::string> text = text::utf16_to_utf8(bytes.substr(2), be);
        if (!text) {
            why = "not valid UTF-16";
            return std::nullopt;
        }
        parsed = read_settings_json(*text, why);
    } else {
        parsed = read_settings_json(bytes, why);
    }
    // A rack needs a clock; an empty list parses but is of no use.
    if (parsed && parsed->clocks.empty()) {
        why = "\"clocks\" is empty";
        return std::nullopt;
    }
    return parsed;
}

struct SettingsKeeper::Current {
    std::string target;  // the file the path leads to
    platform::FileRead read;
    std::optional<Settings> parsed;  // a good content, repaired
    std::string why;                 // a rejected content's reason
};

SettingsKeeper::SettingsKeeper(SettingsDisk& disk, PathFn path) : disk_(disk), path_(std::move(path)) {
    base_ = default_settings();
}

SettingsKeeper::Current SettingsKeeper::read_current(const std::string& path) {
    Current cur;
    cur.target = disk_.resolve_links(path);
    cur.read = disk_.read(cur.target);
    if (cur.read.status == platform::FileRead::Status::ok) {
        cur.parsed = read_settings_file(cur.read.bytes, cur.why);
        if (cur.parsed) cur.parsed = repair_settings(std::move(*cur.parsed));
    }
    return cur;
}

Settings SettingsKeeper::load() {
    status_ = FileStatus{};
    base_ = default_settings();
    base_bytes_.reset();
    const std::optional<std::string> path = path_();
    // An empty HALVORAN_RACK_CONFIG names no file: nothing is kept, by choice.
    if (!path || path->empty()) return base_;
    status_.path = *path;
    status_.at_start = true;
    Current cur = read_current(*path);
    using S = platform::FileRead::Status;
    if (cur.read.status == S::unreadable) {
        status_.kind = FileStatus::Kind::unreadable;
        status_.reason = cur.read.reason;
    } else if (cur.read.status == S::ok && !cur.parsed) {
        status_.kind = FileStatus::Kind::rejected;
        status_.reason = cur.why;
        find_kept(cur.target, cur.read.bytes, status_);
    } else if (cur.read.status == S::ok) {
        base_ = *cur.parsed;
        base_bytes_ = std::move(cur.read.bytes);
        if (disk_.is_read_only(cur.target)) status_.kind = FileStatus::Kind::read_only;
    }
    return base_;
}

std::optional<Settings> SettingsKeeper::look(bool unsaved) {
    const std::optional<std::string> path = path_();
    if (!path || path->empty()) return std::nullopt;
    Current cur = read_current(*path);
    using S = platform::FileRead::Status;
    using K = FileStatus::Kind;
    FileStatus next = told(K::fine, *path);
    std::optional<Settings> adopt;
    if (cur.read.status == S::unreadable) {
        next.kind = K::unreadable;
        next.reason = cur.read.reason;
        next.at_start = status_.kind == K::unreadable && status_.at_start;
    } else if (cur.read.status == S::ok && base_bytes_ && cur.read.bytes == *base_bytes_) {
        // Nothing new: what the rack was told of this content stands.
        if (status_.kind == K::rejected) return std::nullopt;
        if (disk_.is_read_only(cur.target)) next.kind = K::read_only;
    } else if (cur.read.status == S::ok && !cur.parsed) {
        next.kind = K::rejected;
        next.reason = cur.why;
        next.at_start = status_.kind == K::rejected && status_.at_start && !base_bytes_;
        find_kept(cur.target, cur.read.bytes, next);
    } else if (cur.read.status == S::ok) {
        if (disk_.is_read_only(cur.target)) next.kind = K::read_only;
        // A rack with changes of its own merges at its save.
        if (!unsaved) {
            base_ = *cur.parsed;
            base_bytes_ = std::move(cur.read.bytes);
            adopt = base_;
        }
    }
    status_ = std::move(next);
    return adopt;
}

// A new temporary file beside the target holding the bytes, flushed, with
// the target's mode and owner; its path, or nothing with `error` set.
std::optional<std::string> SettingsKeeper::write_temporary(const std::string& target, const std::string& bytes,
                                                           std::string& error) {
    const std::string tmp = temporary_path(target, disk_.process_id(), disk_.unique());
    std::string why;
    if (disk_.write_new_file(tmp, bytes, target, &why)) return tmp;
    // A part-written file (a full disk) would keep holding the space.
    disk_.remove_file(tmp);
    error = "cannot write " + tmp + ": " + why;
    return std::nullopt;
}

std::optional<std::string> SettingsKeeper::write_through_temporary(const std::string& target,
                                                                   const std::string& bytes) {
    std::string error;
    const std::optional<std::string> tmp = write_temporary(target, bytes, error);
    if (!tmp) return error;
    std::string why;
    if (!disk_.replace_file(*tmp, target, &why)) {
        disk_.remove_file(*tmp);
        return "cannot replace " + target + ": " + why;
    }
    return std::nullopt;
}

// The kept copy of rejected bytes that changed longest ago.
int SettingsKeeper::oldest_kept(const std::string& target) {
    int oldest = 1;
    std::optional<std::int64_t> oldest_ns;
    for (int n = 1; n <= REJECTED_KEPT; ++n) {
        const std::optional<std::int64_t> t = disk_.modified_ns(rejected_path(target, n));
        if (t && (!oldest_ns || *t < *oldest_ns)) {
            oldest_ns = t;
            oldest = n;
        }
    }
    return oldest;
}

// Keeps rejected bytes beside the file, flushed, in the first free one of the
// kept names, or over the oldest when all are taken; the same bytes kept
// already are not kept twice. Returns where, or nothing with `error` set.
std::optional<std::string> SettingsKeeper::keep_rejected(const std::string& target, const std::string& bytes,
                                                         std::string& error) {
    FileStatus already;
    find_kept(target, bytes, already);
    if (!already.kept_as.empty()) return already.kept_as;
    const std::optional<std::string> tmp = write_temporary(target, bytes, error);
    if (!tmp) return std::nullopt;
    std::string why;
    // A name another copy takes meanwhile is never written over.
    for (int n = 1; n <= REJECTED_KEPT; ++n) {
        bool exists = false;
        if (disk_.move_to_new(*tmp, rejected_path(target, n), &why, &exists)) return rejected_path(target, n);
        if (!exists) {
            disk_.remove_file(*tmp);
            error = "cannot keep " + rejected_path(target, n) + ": " + why;
            return std::nullopt;
        }
    }
    const int oldest = oldest_kept(target);
    if (!disk_.replace_file(*tmp, rejected_path(target, oldest), &why)) {
        disk_.remove_file(*tmp);
        error = "cannot keep " + rejected_path(target, oldest) + ": " + why;
        return std::nullopt;
    }
    return rejected_path(target, oldest);
}

void SettingsKeeper::find_kept(const std::string& target, const std::string& bytes, FileStatus& status) {
    using S = platform::FileRead::Status;
    status.kept_as.clear();
    status.keep_as.clear();
    std::vector<platform::FileRead> slots;
    for (int n = 1; n <= REJECTED_KEPT; ++n) {
        slots.push_back(disk_.read(rejected_path(target, n)));
        if (slots.back().status == S::ok && slots.back().bytes == bytes) {
            status.kept_as = rejected_path(target, n);
            return;
        }
    }
    for (int n = 1; n <= REJECTED_KEPT; ++n) {
        if (slots[std::size_t(n - 1)].status == S::missing) {
            status.keep_as = rejected_path(target, n);
            return;
        }
    }
    status.keep_as = rejected_path(target, oldest_kept(target));
}

void SettingsKeeper::remove_dead_temporaries(const std::string& target) {
    const std::string folder = parent_of(target);
    const std::string_view stem = stem_of(std::string_view(target).substr(name_start(target)));
    const std::int64_t now = disk_.now_ns();
    for (const std::string& name : disk_.list_folder(folder.empty() ? "." : folder)) {
        const std::optional<std::uint64_t> writer = temporary_writer(name, stem);
        if (!writer || *writer == disk_.process_id()) continue;
        // Beside the target, spelt as its folder is (either slash on Windows).
        const std::string path = target.substr(0, name_start(target)) + name;
        const std::optional<std::int64_t> made = disk_.modified_ns(path);
        if (!made) continue;
        const std::int64_t age = now - *made;
        if (age > STALE_AFTER_NS || (age > DEAD_AFTER_NS && !disk_.process_alive(*writer))) disk_.remove_file(path);
    }
}

SaveOutcome SettingsKeeper::save(const Settings& live) {
    using S = platform::FileRead::Status;
    using K = FileStatus::Kind;
    const std::optional<std::string> path = path_();
    if (!path) return {"no folder for the settings file is known", std::nullopt};
    if (path->empty()) return {};
    if (!names_a_file(*path)) return {*path + " names no file", std::nullopt};
    Current cur = read_current(*path);
    const bool rejected_at_start = status_.kind == K::rejected && status_.at_start;
    const bool unreadable_at_start = status_.kind == K::unreadable && status_.at_start;
    if (cur.read.status == S::unreadable) {
        status_ = told(K::unreadable, *path, cur.read.reason, unreadable_at_start);
        return {"cannot read " + *path + " (" + cur.read.reason + "), so it is not replaced", std::nullopt};
    }
    if (cur.read.status == S::ok && disk_.is_read_only(cur.target)) {
        status_ = told(K::read_only, *path, "read-only");
        return {*path + " is read-only", std::nullopt};
    }
    if (const std::string parent = parent_of(cur.target); !parent.empty()) {
        std::string why;
        if (!disk_.create_folders(parent, &why)) return {"cannot create folder " + parent + ": " + why, std::nullopt};
    }

    Settings to_write = live;
    SaveOutcome out;
    FileStatus next = told(K::fine, *path);
    if (status_.kind == K::rejected) next = status_;  // told until a good file comes
    const bool changed = cur.read.status == S::ok && (!base_bytes_ || cur.read.bytes != *base_bytes_);
    if (changed && cur.parsed) {
        to_write = merge_settings(base_, live, *cur.parsed);
        if (to_write != live) out.merged = to_write;
    } else if (changed) {
        // Bytes nobody here understood: kept beside the file before it is replaced.
        std::string error;
        const std::optional<std::string> kept = keep_rejected(cur.target, cur.read.bytes, error);
        if (!kept) {
            status_ = told(K::rejected, *path, cur.why, rejected_at_start);
            return {error, std::nullopt};
        }
        next = told(K::rejected, *path, cur.why, rejected_at_start && !base_bytes_);
        next.kept_as = *kept;
    }
    const std::string bytes = write_settings_json(to_write);
    // What the file holds already needs no write.
    if (!(cur.read.status == S::ok && cur.read.bytes == bytes)) {
        if (std::optional<std::string> e = write_through_temporary(cur.target, bytes)) {
            out.error = std::move(e);
            out.merged.reset();
            return out;
        }
    }
    base_ = to_write;
    base_bytes_ = bytes;
    status_ = std::move(next);
    remove_dead_temporaries(cur.target);
    return out;
}

}  // namespace hr
