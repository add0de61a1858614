#pragma once
// Where the settings file lives, and loading and saving it. A file that is
// there but unusable is reported and kept; a failed save says why.
#include <optional>
#include <string>

#include "settings/settings.h"

namespace hr {

// HALVORAN_RACK_CONFIG when set (even empty), else <roaming folder>/halvoran-rack/settings.json.
std::optional<std::string> settings_path();

// The path with its extension replaced by "tmp" ("a/settings.json" -> "a/settings.tmp",
// "a/settings" -> "a/settings.tmp", "a/.cfg" -> "a/.cfg.tmp").
std::string temporary_path(const std::string& path);

// Where the bytes of a rejected settings file are kept: "<path>.rejected".
std::string rejected_path(const std::string& path);

// A settings file that was there but could not be used.
struct RejectedFile {
    std::string path;    // the settings file
    std::string reason;  // why, in a few words ("line 3, column 14: ...")
    std::string bytes;   // all of it
};

struct LoadedSettings {
    Settings settings;                     // as read and repaired, or the defaults
    std::optional<RejectedFile> rejected;  // set when a file was there but unusable
};

// What went wrong with a save, in a few words; nothing when it was written.
using SaveError = std::optional<std::string>;

// A missing file, or one that cannot be opened, gives the defaults and is not
// reported as rejected.
LoadedSettings load_settings();

// Replaces the settings file through a flushed temporary file. With
// rejected_bytes, those are first written the same way to the rejected_path()
// beside it, and when that fails the settings file is left as it is.
SaveError save_settings(const Settings& s, const std::optional<std::string>& rejected_bytes = std::nullopt);

// The settings file of one run: a rejected file's bytes are held from the load
// until a save has kept them beside it.
class SettingsStore {
public:
    LoadedSettings load();
    SaveError save(const Settings& s);

private:
    std::optional<std::string> to_keep_;
};

}  // namespace hr
