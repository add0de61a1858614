#pragma once
// The settings file text: a byte-exact writer and a strict reader.
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace hr {

std::string write_settings_json(const Settings& s);

// The record as stored (not repaired), or nothing when the text is unusable.
// A file with an empty clock list parses; the caller decides what that means.
std::optional<Settings> read_settings_json(std::string_view text);
// The same; when the text is unusable, `why` says what is wrong in a few words,
// after the line and column where the reader stopped ("line 3, column 14: ...").
std::optional<Settings> read_settings_json(std::string_view text, std::string& why);

}  // namespace hr
