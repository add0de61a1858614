#pragma once
// The persisted model: servers, the id counter and the clock list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

enum class Style : std::uint8_t { Led, Lcd, LcdNegative, Vfd, Nixie, DotMatrix, Flip };

inline constexpr int STYLE_COUNT = 7;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ClockCfg {
    std::uint64_t id = 0;
    std::string zone;
    std::string label;
    Style style = Style::Led;
    Rgb colour;
    bool hour24 = true;
    friend bool operator==(const ClockCfg&, const ClockCfg&) = default;
};

struct Settings {
    std::string server;
    std::optional<std::string> backup;
    std::uint64_t next_id = 0;
    std::vector<ClockCfg> clocks;
    friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr std::string_view DEFAULT_MAIN_SERVER = "127.0.0.1";
inline constexpr std::string_view DEFAULT_BACKUP_SERVER = "pool.ntp.org";

// The stored name of a style ("Led", "LcdNegative", ...).
std::string_view style_name(Style s);
// The style whose stored name is exactly `name` (letter case included).
std::optional<Style> style_from_name(std::string_view name);

Settings default_settings();
// What a file read may need before use: next_id above every id, each clock an
// id of its own (a later clock whose id is taken gets one from next_id), and
// a backup server.
Settings repair_settings(Settings s);

}  // namespace hr
