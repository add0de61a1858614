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

Settings load_settings() {
    auto path = settings_path();
    if (!path) return default_settings();
    auto bytes = platform::read_file(*path);
    if (!bytes) return default_settings();
    auto parsed = read_settings_json(*bytes);
    if (!parsed || parsed->clocks.empty()) return default_settings();
    return repair_settings(std::move(*parsed));
}

void save_settings(const Settings& s) {
    auto path = settings_path();
    if (!path || path->empty()) return;
    std::string tmp = temporary_path(*path);
    if (tmp.empty()) return;
    std::size_t start = name_start(*path);
    if (start > 0) {
        // The parent keeps its trailing separator only when it is a root ("/").
        std::string parent = path->substr(0, start);
        while (parent.size() > 1 && (parent.back() == '/' || parent.back() == platform::path_separator()))
            parent.pop_back();
        platform::create_folders(parent);
    }
    std::string text = write_settings_json(s);
    if (!platform::write_file(tmp, text)) {
        // A part-written file (a full disk) would keep holding the space.
        platform::remove_file(tmp);
        return;
    }
    platform::replace_file(tmp, *path);
}

}  // namespace hr
