#include "settings/settings_store.h"

#include "platform/files.h"
#include "settings/settings_json.h"

namespace hr {

namespace {

constexpr const char* CONFIG_VARIABLE = "HALVORAN_RACK_CONFIG";
constexpr std::string_view FOLDER_NAME = "halvoran-rack";
constexpr std::string_view FILE_NAME = "settings.json";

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

}  // namespace

std::optional<std::string> settings_path() {
    if (auto v = platform::get_env(CONFIG_VARIABLE)) return v;
    auto roaming = platform::roaming_folder();
    if (!roaming) return std::nullopt;
    return join(join(*roaming, FOLDER_NAME), FILE_NAME);
}

std::string temporary_path(const std::string& path) {
    std::size_t start = name_start(path);
    std::string_view name = std::string_view(path).substr(start);
    // Without a file name ("", "dir/", ".", "..") there is nothing to rename
    // beside; an empty answer keeps the caller from writing anywhere.
    if (name.empty() || name == "." || name == "..") return {};
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return path + ".tmp";
    std::string tmp = path.substr(0, start + dot + 1) + "tmp";
    // A settings file that itself ends in ".tmp" must not be its own temporary
    // file: writing it in place would not be atomic.
    if (tmp == path) tmp += ".tmp";
    return tmp;
}

std::string rejected_path(const std::string& path) { return path + ".rejected"; }

LoadedSettings load_settings() {
    auto path = settings_path();
    if (!path) return {default_settings(), std::nullopt};
    auto bytes = platform::read_file(*path);
    if (!bytes) return {default_settings(), std::nullopt};
    std::string why;
    auto parsed = read_settings_json(*bytes, why);
    // A rack needs a clock; an empty list parses but is of no use.
    if (parsed && parsed->clocks.empty()) why = "\"clocks\" is empty";
    if (!why.empty()) return {default_settings(), RejectedFile{*path, std::move(why), std::move(*bytes)}};
    return {repair_settings(std::move(*parsed)), std::nullopt};
}

namespace {

// Writes bytes to path through its temporary file, both flushed.
SaveError write_through_temporary(const std::string& path, std::string_view bytes) {
    const std::string tmp = temporary_path(path);
    std::string why;
    if (!platform::write_file(tmp, bytes, &why)) {
        // A part-written file (a full disk) would keep holding the space.
        platform::remove_file(tmp);
        return "cannot write " + tmp + ": " + why;
    }
    if (!platform::replace_file(tmp, path, &why)) return "cannot replace " + path + ": " + why;
    return std::nullopt;
}

}  // namespace

SaveError save_settings(const Settings& s, const std::optional<std::string>& rejected_bytes) {
    auto path = settings_path();
    if (!path) return "no folder for the settings file is known";
    // An empty HALVORAN_RACK_CONFIG names no file: nothing is kept, by choice.
    if (path->empty()) return std::nullopt;
    // Without a file name ("dir/") there is nothing to write beside.
    if (temporary_path(*path).empty()) return *path + " names no file";
    std::size_t start = name_start(*path);
    if (start > 0) {
        // The parent keeps its trailing separator only when it is a root ("/").
        std::string parent = path->substr(0, start);
        while (parent.size() > 1 && (parent.back() == '/' || parent.back() == platform::path_separator()))
            parent.pop_back();
        std::string why;
        if (!platform::create_folders(parent, &why)) return "cannot create folder " + parent + ": " + why;
    }
    // The user's bytes are safe beside the file before it is replaced, or it
    // is not replaced at all.
    if (rejected_bytes) {
        if (SaveError e = write_through_temporary(rejected_path(*path), *rejected_bytes)) return e;
    }
    return write_through_temporary(*path, write_settings_json(s));
}

LoadedSettings SettingsStore::load() {
    LoadedSettings loaded = load_settings();
    if (loaded.rejected) to_keep_ = loaded.rejected->bytes;
    return loaded;
}

SaveError SettingsStore::save(const Settings& s) {
    SaveError e = save_settings(s, to_keep_);
    // Kept once; a failed save keeps trying with the next one.
    if (!e) to_keep_.reset();
    return e;
}

}  // namespace hr
