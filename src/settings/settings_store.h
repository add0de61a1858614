#pragma once
// Where the settings file lives, and loading and saving it. Never reports failure.
#include <optional>
#include <string>

#include "settings/settings.h"

namespace hr {

// HALVORAN_RACK_CONFIG when set (even empty), else <roaming folder>/halvoran-rack/settings.json.
std::optional<std::string> settings_path();

// The path with its extension replaced by "tmp" ("a/settings.json" -> "a/settings.tmp",
// "a/settings" -> "a/settings.tmp", "a/.cfg" -> "a/.cfg.tmp").
std::string temporary_path(const std::string& path);

Settings load_settings();
void save_settings(const Settings& s);

}  // namespace hr
