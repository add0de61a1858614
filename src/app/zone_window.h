#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faces/zone_db.h"
#include "settings/settings.h"

namespace hr {

struct ZoneEditor {
    std::string search;
    std::uint64_t clock_id = 0;
    bool focus_search = true;
    // The zone row the arrow keys have moved to (an index into the rows now
    // listed), or none; Enter in the search field takes it.
    std::optional<std::size_t> highlight;
    std::string highlight_for;  // the search the highlight belongs to
};

inline ZoneEditor open_zone_editor(std::uint64_t clock_id) { return ZoneEditor{{}, clock_id, true, {}, {}}; }

// Appends a clock copied from the last one (zone "UTC", empty label, next id)
// and opens the editor for it; the caller then sets resize_pending. Does
// nothing and returns false when the next id is taken or is the last one the
// counter can reach.
bool add_clock(Settings& settings, std::optional<ZoneEditor>& zone_editor);

// s without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view s);

// The search text as the list matches it: trimmed, lower-cased, spaces to '_'.
std::string zone_query(std::string_view search);

// Indices into all_zone_names() of the names matching a query made by
// zone_query, in database order.
std::vector<std::size_t> filter_zones(std::string_view query);

// A row of the zone list: the name with '_' shown as spaces, then its current
// UTC offset, e.g. "America/New York   (UTC-05:00)".
std::string zone_row_text(std::string_view name, std::int64_t system_now_ns, const std::optional<Zone>& local_zone);

// Shows "Select time zone" for the edited clock; closes the editor (makes it
// absent) when its clock is gone, on the close button or when a zone is chosen.
void show_zone_window(std::optional<ZoneEditor>& zone_editor, std::vector<ClockCfg>& clocks,
                      const std::optional<Zone>& local_zone, std::int64_t system_now_ns);

}  // namespace hr
