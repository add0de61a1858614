#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "faces/zone_db.h"

namespace hr {

enum class Meridiem : std::uint8_t { Am = 0, Pm = 1, Off = 2 };

struct ClockText {
    std::string time;         // "07:05:09.04", always 11 characters
    std::string date;         // "Sat 05 Dec 2026"
    std::string zone_abbrev;  // "AEDT", "+0545", "+10:00"
    std::string utc_offset;   // "UTC+11:00"
    Meridiem meridiem = Meridiem::Off;
};

ClockText clock_text(std::int64_t instant_ns, std::string_view zone,
                     const std::optional<Zone>& local_zone, bool hour24);

// The rules a clock's zone name stands for: "Local" is the computer's zone
// (when it has a database entry), any other name the database's; nothing
// for unknown names, which are shown as UTC.
std::optional<Zone> clock_zone(std::string_view zone, const std::optional<Zone>& local_zone);

}  // namespace hr
